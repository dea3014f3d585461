/*
 * Checks the startup steps that choose a capture device, ask for the camera and search for the
 * phone, without real hardware or real waiting. Apart from the direct checks of pickDevice, a test
 * prepares a FakePlatform, hands a step to its run, and reads back how the step finished:
 * "returned", "ended 2" or "waits for ever". Time is the fake clock's, so expected times are exact
 * and a ten-minute wait costs nothing. The search takes its wanted name from the shared variable
 * name and leaves its result in the shared variable device, so a test sets name before run and
 * reads device after it.
 */
#include "startup/device_access.h"

#include <gtest/gtest.h>

#include <cstring>

#include "startup/state.h"
#include "support/fake_platform.h"

namespace iphone_screen {
namespace {

using namespace testing_support;
using platform::AuthorizationStatus;
using Answer = FakeCapture::Answer;

// Compared with the whole of standard error, so the wording, the order of the keys and the closing
// line feed all count.
const std::string cameraReport =
    "{\"error\":\"camera\",\"detail\":\"macOS doesn't let Tarnwick use the camera, which an "
    "iPhone's screen counts as.\"}\n";
// Expected both when nothing is offered and when several devices are offered but none can be
// singled out.
const std::string notOfferedReport =
    "{\"error\":\"no-iphone\",\"detail\":\"The iPhone's screen isn't offered: plug it in by "
    "cable and unlock it.\"}\n";

// Carries nothing but a name, which is enough to call pickDevice directly, with no FakePlatform.
class NamedDevice final : public platform::CaptureDevice {
 public:
  explicit NamedDevice(std::string name) : name_(std::move(name)) {}
  std::string localizedName() const override { return name_; }

 private:
  std::string name_;
};

// Results are compared as pointers, not by name: phone and twin are both called "iPhone", and only
// identity shows that the first offered was taken. A single device wins even under another name,
// so {pad} with "iPhone" wanted gives pad, while {phone, pad} with "Watch" wanted gives null.
TEST(PickDevice, TakesTheWantedNameElseTheOnlyDevice) {
  using Devices = std::vector<std::shared_ptr<platform::CaptureDevice>>;
  auto device = [](const char* name) { return std::make_shared<NamedDevice>(name); };
  const auto phone = device("iPhone"), pad = device("iPad"), twin = device("iPhone");
  const auto composed = device("Jos\xC3\xA9's iPhone");     // é as one code point
  const auto decomposed = device("Jose\xCC\x81's iPhone");  // e and a combining acute accent

  struct Case {
    const char* what;
    Devices offered;
    std::optional<std::string> wanted;
    std::shared_ptr<platform::CaptureDevice> chosen;
  };
  const Case cases[] = {
      {"nothing offered", {}, std::nullopt, nullptr},
      {"nothing offered, a name wanted", {}, "iPhone", nullptr},
      {"one device, no name", {phone}, std::nullopt, phone},
      {"one device with another name", {pad}, "iPhone", pad},
      {"two devices, no name", {phone, pad}, std::nullopt, nullptr},
      {"two devices, the second wanted", {pad, phone}, "iPhone", phone},
      {"two devices with the wanted name: the first", {phone, twin}, "iPhone", phone},
      {"two devices, neither wanted", {phone, pad}, "Watch", nullptr},
      {"names that differ in composition only",
       {pad, decomposed},
       "Jos\xC3\xA9's iPhone",
       decomposed},
      {"the other way round", {pad, composed}, "Jose\xCC\x81's iPhone", composed},
      {"case counts", {pad, phone}, "iphone", nullptr},
      {"an empty name is a name", {phone, pad}, "", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(pickDevice(c.offered, c.wanted), c.chosen) << c.what;
}

// The second status, -50, stands for a refused property. The step must return either way, so a
// failure here doesn't end the startup.
TEST(AllowScreenDevices, SetsThePropertyToOneWhateverComesOfIt) {
  for (const platform::Status status : {platform::noErr, platform::Status{-50}}) {
    FakePlatform platform;
    platform.capture->propertyStatus = status;
    EXPECT_EQ(platform.run(allowScreenDevices), "returned") << status;
    // Must stop the test on failure, since the next line takes element 0.
    ASSERT_EQ(platform.capture->properties.size(), 1u);
    const auto& set = platform.capture->properties[0];
    EXPECT_EQ(set.object, 1u) << "the system object";
    EXPECT_EQ(set.address.selector, 0x79657320u) << "'yes '";
    EXPECT_EQ(set.address.scope, 0x676C6F62u) << "'glob'";
    EXPECT_EQ(set.address.element, 0u) << "the main element";
    EXPECT_TRUE(set.qualifier.empty());
    const std::uint32_t one = 1;  // a UInt32, in the machine's own byte order
    // The size has to be settled before memcmp, which would otherwise read past data shorter than
    // four bytes.
    ASSERT_EQ(set.data.size(), sizeof one);
    EXPECT_EQ(std::memcmp(set.data.data(), &one, sizeof one), 0);
  }
}

// After a question, the outcome follows the authorization status, not the granted flag: an answer
// of no with authorized as its statusAfter returns, and a yes with denied ends with 2. The status
// is looked at every 100 ms, so an answer at 250 ms is missed at 200 ms and seen at 300 ms. An
// answer given inside the request itself costs no wait at all.
TEST(AskCamera, AsksOnlyWhenNobodyHasAndThenTheStatusDecides) {
  struct Case {
    const char* what;
    AuthorizationStatus status;
    // What the fake user replies, and when; left empty, as in the next test, no reply ever comes.
    std::optional<Answer> answer;
    bool asked;
    std::string outcome;
    FakeClock::Duration waited;
  };
  // A slow answer would show in the time if a question were asked anyway.
  const Answer slowYes{.granted = true, .after = 3s};
  const Case cases[] = {
      {"authorized", AuthorizationStatus::authorized, slowYes, false, "returned", 0s},
      {"denied", AuthorizationStatus::denied, slowYes, false, "ended 2", 0s},
      {"restricted", AuthorizationStatus::restricted, slowYes, false, "ended 2", 0s},
      {"yes inside the request", AuthorizationStatus::notDetermined, Answer{.granted = true}, true,
       "returned", 0s},
      {"no inside the request", AuthorizationStatus::notDetermined, Answer{.granted = false}, true,
       "ended 2", 0s},
      {"yes after a second", AuthorizationStatus::notDetermined,
       Answer{.granted = true, .after = 1s}, true, "returned", 1s},
      {"no after a fifth of a second", AuthorizationStatus::notDetermined,
       Answer{.granted = false, .after = 200ms}, true, "ended 2", 200ms},
      {"an answer between two looks is seen at the next", AuthorizationStatus::notDetermined,
       Answer{.granted = true, .after = 250ms}, true, "returned", 300ms},
      {"yes, but the status after it is denied", AuthorizationStatus::notDetermined,
       Answer{.granted = true, .after = 500ms, .statusAfter = AuthorizationStatus::denied}, true,
       "ended 2", 500ms},
      {"no, but the status after it is authorized", AuthorizationStatus::notDetermined,
       Answer{.granted = false, .after = 500ms, .statusAfter = AuthorizationStatus::authorized},
       true, "returned", 500ms},
      {"yes after ten minutes: no time limit", AuthorizationStatus::notDetermined,
       Answer{.granted = true, .after = 10min}, true, "returned", 10min},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.capture->status = c.status;
    platform.capture->answer = c.answer;
    EXPECT_EQ(platform.run(askCamera), c.outcome) << c.what;
    // The entry names the media type too, so a request for something other than video would not be
    // counted.
    EXPECT_EQ(platform.journal.only("requestAccess video").size(), c.asked ? 1u : 0u) << c.what;
    EXPECT_EQ(platform.clock.now(), c.waited) << c.what;
    EXPECT_EQ(platform.standardError(), c.outcome == "returned" ? "" : cameraReport) << c.what;
    EXPECT_TRUE(platform.standardOutput().messages.empty()) << c.what;
    // The waits are the main run loop's, a tenth of a second each.
    for (const auto wait : platform.mainLoop->waits) EXPECT_EQ(wait, 100ms) << c.what;
  }
}

// The answer is left unset, so the status stays undetermined and the step keeps waiting until the
// fake gives up. Standard error must stay empty, because silence is not a refusal.
TEST(AskCamera, AUserWhoNeverAnswersIsWaitedForWithoutEnd) {
  FakePlatform platform;
  platform.capture->status = AuthorizationStatus::notDetermined;
  EXPECT_EQ(platform.run(askCamera), "waits for ever");
  EXPECT_EQ(platform.clock.now(), 1h) << "the fake main loop's horizon";
  EXPECT_EQ(platform.journal.only("requestAccess").size(), 1u) << "asked once";
  EXPECT_EQ(platform.standardError(), "");
}

TEST(FindDevice, LooksTwentyTimesAQuarterOfASecondApartThenGivesTheNotOfferedReport) {
  struct Case {
    const char* what;
    std::optional<std::string> wanted;
    // Runs before the search starts; it plugs devices in at once or schedules changes on the fake
    // clock.
    std::function<void(FakePlatform&)> devices;
  };
  const Case cases[] = {
      {"no device at all", std::nullopt, [](FakePlatform&) {}},
      {"two devices and no name", std::nullopt,
       [](FakePlatform& p) {
         p.capture->plug("iPhone");
         p.capture->plug("iPad");
       }},
      {"two devices, neither with the name (case counts)", "iphone",
       [](FakePlatform& p) {
         p.capture->plug("iPhone");
         p.capture->plug("iPad");
       }},
      {"a device that comes and goes between two looks", std::nullopt,
       [](FakePlatform& p) {
         // The unplugging is scheduled from inside the plugging, since the device to remove exists
         // only then. Both times count from the clock's start.
         p.clock.at(1100ms, [&p] {
           auto phone = p.capture->plug("iPhone");
           p.clock.at(1200ms, [&p, phone] { p.capture->unplug(phone); });
         });
       }},
      {"a device that comes just after the last look", std::nullopt,
       [](FakePlatform& p) { p.clock.at(4751ms, [&p] { p.capture->plug("iPhone"); }); }},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    // This variable outlives the platform, so each case sets it, even to nothing; otherwise the
    // name wanted by the case before would carry over.
    name = c.wanted;
    c.devices(platform);
    EXPECT_EQ(platform.run(findDevice), "ended 2") << c.what;
    EXPECT_EQ(platform.standardError(), notOfferedReport) << c.what;
    EXPECT_EQ(device, nullptr) << c.what;
    const auto looks = platform.journal.only("discoverDevices");
    ASSERT_EQ(looks.size(), 20u) << c.what;
    for (std::size_t i = 0; i < looks.size(); ++i) {
      char time[16];
      // Journal entries begin with the time in seconds, to two decimals, then a space: the look
      // with i = 5 must start with "1.25 ".
      std::snprintf(time, sizeof time, "%.2f ", static_cast<double>(i) * 0.25);
      EXPECT_TRUE(looks[i].starts_with(time)) << c.what << ": " << looks[i];
    }
    // Twenty waits of 0.25 s make 5 s, so a wait follows the last look as well.
    EXPECT_EQ(platform.clock.now(), 5s) << c.what << ": the report comes after the last wait";
  }
}

// A change is noticed at the next look, not when it happens: at 600 ms the look at 500 ms is past,
// so the device is taken at 750 ms. A change at exactly 4750 ms still counts, as it takes effect
// before the look due at that instant.
TEST(FindDevice, TakesTheDeviceAtTheFirstLookThatOffersIt) {
  struct Case {
    const char* what;
    std::optional<std::string> wanted;
    std::function<void(FakePlatform&)> devices;
    std::string taken;
    FakeClock::Duration at;
  };
  const Case cases[] = {
      {"there from the start", std::nullopt, [](FakePlatform& p) { p.capture->plug("iPhone"); },
       "iPhone", 0s},
      {"plugged in after a second: the fifth look, after four waits", std::nullopt,
       [](FakePlatform& p) { p.clock.at(1s, [&p] { p.capture->plug("iPhone"); }); }, "iPhone", 1s},
      {"plugged in as the last look comes", std::nullopt,
       [](FakePlatform& p) { p.clock.at(4750ms, [&p] { p.capture->plug("iPhone"); }); }, "iPhone",
       4750ms},
      {"two devices until one goes: the other", std::nullopt,
       [](FakePlatform& p) {
         auto pad = p.capture->plug("iPad");
         p.capture->plug("iPhone");
         // With two devices and no name wanted the search can't choose, so it goes on until this
         // leaves a single one.
         p.clock.at(600ms, [&p, pad] { p.capture->unplug(pad); });
       },
       "iPhone", 750ms},
      {"the wanted one among others, once it comes", "Anna's iPhone",
       [](FakePlatform& p) {
         p.capture->plug("iPad");
         p.capture->plug("iPhone");
         p.clock.at(600ms, [&p] { p.capture->plug("Anna's iPhone"); });
       },
       "Anna's iPhone", 750ms},
      {"the only one, though another name is wanted", "iPhone",
       [](FakePlatform& p) { p.capture->plug("Capture Card"); }, "Capture Card", 0s},
      {"a name equal up to composition", "Jos\xC3\xA9",
       [](FakePlatform& p) {
         p.capture->plug("iPad");
         p.capture->plug("Jose\xCC\x81");
       },
       "Jose\xCC\x81", 0s},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    name = c.wanted;
    c.devices(platform);
    EXPECT_EQ(platform.run(findDevice), "returned") << c.what;
    // Stops the test before the next line would dereference a null device.
    ASSERT_NE(device, nullptr) << c.what;
    EXPECT_EQ(device->localizedName(), c.taken) << c.what;
    EXPECT_EQ(platform.clock.now(), c.at) << c.what;
    EXPECT_EQ(platform.standardError(), "") << c.what;
  }
}

// One device is present from the start, so there is exactly one discovery to inspect. The wanted
// name isn't set here and doesn't matter, because a sole device is taken under any name.
TEST(FindDevice, AsksForExternalDevicesOfMuxedMediaInAnyPosition) {
  FakePlatform platform;
  platform.capture->plug("iPhone");
  ASSERT_EQ(platform.run(findDevice), "returned");
  ASSERT_EQ(platform.capture->discoveries.size(), 1u);
  const auto& asked = platform.capture->discoveries[0];
  EXPECT_EQ(asked.types, std::vector<platform::DeviceType>{platform::DeviceType::external});
  EXPECT_EQ(asked.media, platform::MediaType::muxed);
  EXPECT_EQ(asked.position, platform::DevicePosition::unspecified);
}

}  // namespace
}  // namespace iphone_screen
