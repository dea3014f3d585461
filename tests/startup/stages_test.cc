// The whole start-up, from the command line to the stream, in-process over
// the fake platform: each path through it and the report it ends with, in
// fake time.

#include "startup/stages.h"

#include <gtest/gtest.h>

#include "startup/state.h"
#include "support/fake_platform.h"

namespace iphone_screen {
namespace {

using namespace testing_support;
using platform::AuthorizationStatus;
using Answer = FakeCapture::Answer;

// The detail goes in as it stands, with no escaping, so it must be free of double quotes and
// backslashes. The closing newline is part of the expected text, because the tests compare the
// whole of standard error.
std::string report(const std::string& kind, const std::string& detail) {
  return "{\"error\":\"" + kind + "\",\"detail\":\"" + detail + "\"}\n";
}

// Shared by two cases that must read the same to the parent: access denied beforehand and access
// refused when asked.
const std::string cameraReport = report(
    "camera", "macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as.");
const std::string notOfferedReport =
    report("no-iphone", "The iPhone's screen isn't offered: plug it in by cable and unlock it.");

// The journal's entries without their times.
std::vector<std::string> untimed(const Journal& journal) {
  // An entry is its time, one space, then the call, so cutting after the first space turns "0.00
  // addInput iPhone" into "addInput iPhone" and leaves later spaces alone.
  std::vector<std::string> all;
  for (const auto& entry : journal.entries()) all.push_back(entry.substr(entry.find(' ') + 1));
  return all;
}

// The whole journal is compared, so a call that is added, dropped or moved fails here even when
// the program still starts. A deliberate change to the start-up order has to be made in this list
// too.
TEST(Stages, RunInTheirOrderThenServeTheMainLoopForEver) {
  FakePlatform platform;
  platform.capture->plug("iPhone");
  EXPECT_EQ(platform.runProgram(), "waits for ever");
  EXPECT_EQ(untimed(platform.journal), (std::vector<std::string>{
                                           "plugged iPhone",
                                           // The parent is watched before anything else can wait.
                                           "setHangupHandler",
                                           "backends chosen",
                                           "setPropertyData",
                                           "authorizationStatus video = authorized",
                                           "authorizationStatus video = authorized",
                                           "discoverDevices: iPhone",
                                           "makeSession",
                                           "makeDeviceInput iPhone",
                                           "addInput iPhone",
                                           "makeVideoDataOutput",
                                           "setAlwaysDiscardsLateVideoFrames true",
                                           "setVideoSettings 420v",
                                           "setSampleBufferDelegate",
                                           "addOutput",
                                           "observeDisconnection iPhone",
                                           "observeRuntimeError",
                                           "startRunning",
                                           "setReadabilityHandler",
                                       }));
  // The outcome alone doesn't prove this: a bounded wait that passes the fake clock's horizon ends
  // in the same exception as the endless loop, and only the endless loop sets this flag.
  EXPECT_TRUE(platform.mainLoop->ranForever);
  EXPECT_EQ(platform.clock.now(), 0s) << "nothing waited";
  EXPECT_EQ(platform.standardError(), "");
}

// Each case scripts a fresh platform, runs the program to its end and checks four things: the
// outcome, the exact report, an empty standard output and the fake time. As only waiting moves the
// clock, that time shows how long the program held out: 0s for a failure found at once, 5s for a
// search that never finds a device.
TEST(Stages, EveryStartupFailureGivesItsReportAndNothingOnStandardOutput) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void(FakePlatform&)> script;
    std::string report;
    FakeClock::Duration at;  // when it comes, in the program's time
  };
  auto phone = [](FakePlatform& p) { p.capture->plug("iPhone"); };
  const Case cases[] = {
      {"an unknown argument",
       {"--name", "iPhone", "--size"},
       phone,
       report("failed", "Unknown argument --size"),
       0s},
      {"access denied",
       {},
       [&](FakePlatform& p) {
         // The phone is plugged in here so that the missing permission is the one thing that can
         // stop the start-up.
         phone(p);
         p.capture->status = AuthorizationStatus::denied;
       },
       cameraReport,
       0s},
      {"the user refuses after a while",
       {},
       [&](FakePlatform& p) {
         phone(p);
         p.capture->status = AuthorizationStatus::notDetermined;
         // The completion becomes an event two seconds ahead on the fake clock. With no
         // statusAfter given, the status turns to denied just before the completion hears false,
         // so the report is due at 2s exactly.
         p.capture->answer = Answer{.granted = false, .after = 2s};
       },
       cameraReport,
       2s},
      {"no device, ever", {}, [](FakePlatform&) {}, notOfferedReport, 5s},
      {"the device cannot be opened",
       {},
       [](FakePlatform& p) { p.capture->plug("iPhone", "Cannot \"Record\""); },
       report("failed", "Cannot 'Record'"),
       0s},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    c.script(platform);
    EXPECT_EQ(platform.runProgram(c.arguments), "ended 2") << c.what;
    // An exact match also catches a second report or stray text. In the last case the device's own
    // error holds double quotes, which the report must show as single ones: Cannot "Record"
    // becomes Cannot 'Record'.
    EXPECT_EQ(platform.standardError(), c.report) << c.what;
    // Standard output belongs to the message stream, so a failed start must not put even one byte
    // there.
    EXPECT_EQ(platform.process->output->written(), "") << c.what;
    EXPECT_EQ(platform.clock.now(), c.at) << c.what;
  }
}

// The name has to be an argument of its own; joined with an equals sign it is unknown as a whole.
// In a good start the hangup handler is the first call the program makes, so its absence shows
// that the arguments were judged earlier still.
TEST(Stages, AnArgumentThatIsNotAcceptedEndsTheProgramBeforeThePlatformIsTouched) {
  FakePlatform platform;
  EXPECT_EQ(platform.runProgram({"--name=iPhone"}), "ended 2");
  EXPECT_EQ(platform.standardError(), report("failed", "Unknown argument --name=iPhone"));
  EXPECT_TRUE(platform.journal.only("backends chosen").empty());
  EXPECT_TRUE(platform.journal.only("setHangupHandler").empty());
}

TEST(Stages, TheNameOnTheCommandLineChoosesTheDevice) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    std::vector<std::string> arguments;
    std::string opened;  // "" when none is: the search gives up
  };
  // Where two devices are plugged in, the wanted one is placed so that neither "take the first"
  // nor "take the last" passes every case. With two devices and no name none is opened, while a
  // single device needs no name. The composition case sets a letter followed by a combining accent
  // against the same letter as one character.
  const Case cases[] = {
      {"the only device, no name", {"iPhone"}, {}, "iPhone"},
      {"the second device, asked by name",
       {"iPad", "Anna's iPhone"},
       {"--name", "Anna's iPhone"},
       "Anna's iPhone"},
      {"the last --name counts",
       {"iPad", "iPhone"},
       {"--name", "iPhone", "--name", "iPad"},
       "iPad"},
      {"a last --name with nothing after it means no name",
       {"iPad", "iPhone"},
       {"--name", "iPad", "--name"},
       ""},
      {"names equal up to composition",
       {"iPad", "Jose\xCC\x81"},
       {"--name", "Jos\xC3\xA9"},
       "Jose\xCC\x81"},
      {"a name that is not UTF-8 is compared repaired",
       {"iPad", "iPhone \xEF\xBF\xBD"},
       {"--name", "iPhone \xFF"},
       "iPhone \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    for (const auto& device : c.devices) platform.capture->plug(device);
    const auto outcome = platform.runProgram(c.arguments);
    // Failed attempts to open a device are noted under the same prefix, so the counts below cover
    // those as well.
    const auto opened = platform.journal.only("makeDeviceInput");
    if (c.opened.empty()) {
      EXPECT_EQ(outcome, "ended 2") << c.what;
      EXPECT_EQ(platform.standardError(), notOfferedReport) << c.what;
      EXPECT_TRUE(opened.empty()) << c.what;
    } else {
      EXPECT_EQ(outcome, "waits for ever") << c.what;
      // This must be an ASSERT, since the next line reads the first element; a failure leaves the
      // test and skips the remaining cases.
      ASSERT_EQ(opened.size(), 1u) << c.what;
      // The leading time is part of the match: the device has to be opened at time zero, by a
      // search that didn't wait.
      EXPECT_EQ(opened[0], "0.00 makeDeviceInput " + c.opened) << c.what;
    }
  }
}

}  // namespace
}  // namespace iphone_screen
