// build/iphone-screen, run as a parent runs it, over real GStreamer: the
// devices are the project's own test plugin's (tests/gstreamer/), backed by
// videotestsrc or by replayed frames, and nothing of the machine's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "host/message_type.h"
#include "parent/h264_decoder.h"
#include "parent/message_splitter.h"
#include "platform/sim/frame_code.h"
#include "platform/sim/phone_screen.h"
#include "support/png_file.h"
#include "support/program.h"
#include "support/temporary_directory.h"
#include "support/test_devices.h"

namespace {

using namespace testing_support;
using iphone_screen::MessageType;
using parent::code;

std::string report(const std::string& kind, const std::string& detail) {
  return "{\"error\":\"" + kind + "\",\"detail\":\"" + detail + "\"}\n";
}

const std::string notOfferedReport =
    report("no-iphone", "The iPhone's screen isn't offered: plug it in by cable and unlock it.");
const std::string unpluggedReport = report("no-iphone", "The iPhone was unplugged.");

bool is(const Message& message, MessageType type) { return message.type == code(type); }

std::vector<std::string> sizes(const std::vector<Message>& messages) {
  std::vector<std::string> all;
  for (const auto& message : messages)
    if (is(message, MessageType::size)) all.push_back(message.payload);
  return all;
}

ProgramRun runOver(const std::string& devices, ProgramOptions options = {}) {
  options.program = IPHONE_SCREEN;
  options.environment = testDevices(devices);
  return runProgram(options);
}

TEST(GstreamerProgram, ChoosesTheDeviceByNameOrAsTheOnlyOne) {
  // Each device fails to open with its own text: the report names the one tried.
  struct Case {
    const char* what;
    std::string devices;
    std::vector<std::string> arguments;
    std::string chosen;
  };
  const Case cases[] = {
      {"the only device, no name", "name=iPhone openError=iPhone", {}, "iPhone"},
      {"the only device, another name asked",
       "name=Capture%20Card openError=card",
       {"--name", "iPhone"},
       "card"},
      {"the second device, asked by name",
       "name=iPad openError=iPad;name=Anna%27s%20iPhone openError=Anna",
       {"--name", "Anna's iPhone"},
       "Anna"},
      {"names equal up to composition: the first offered",
       "name=iPad openError=iPad;name=Jose%CC%81 openError=decomposed;name=Jos%C3%A9 "
       "openError=composed",
       {"--name", "Jos\xC3\xA9"},
       "decomposed"},
  };
  for (const auto& c : cases) {
    const auto run = runOver(c.devices, {.arguments = c.arguments});
    EXPECT_EQ(run.finished.status, 2) << c.what;
    EXPECT_EQ(run.finished.standardError, report("failed", c.chosen)) << c.what;
    EXPECT_EQ(run.finished.standardOutput, "") << c.what;
  }
}

TEST(GstreamerProgram, NoDeviceToTakeGivesTheNotOfferedReportAfterTwentyLooks) {
  // Both devices are offered, and neither is taken without a name (every
  // other way to find none is tested in-process, in device_access_test.cc).
  const auto run = runOver("name=iPhone;name=iPad");
  EXPECT_EQ(run.finished.status, 2);
  EXPECT_EQ(run.finished.standardError, notOfferedReport);
  EXPECT_GE(run.seconds, 19 * 0.25) << "twenty looks, a quarter of a second apart";
}

TEST(GstreamerProgram, ADeviceThatCannotBeOpenedGivesTheFailedReportWithTheSystemsWords) {
  const auto run = runOver(
      "name=Card "
      "openError=Could%20not%20open%20device%20%27/dev/video7%27%20for%20reading%20and%20writing. "
      "systemError=Permission%20denied");
  EXPECT_EQ(run.finished.status, 2);
  EXPECT_EQ(
      run.finished.standardError,
      report("failed",
             "Could not open device '/dev/video7' for reading and writing. (Permission denied)"));
  EXPECT_EQ(run.finished.standardOutput, "");
}

class GstreamerFrames : public testing::Test {
 protected:
  // Phone frames of width × height, as raw NV12 in a file, for a device to replay.
  std::string phoneFrames(std::size_t width, std::size_t height, std::uint64_t count) {
    const auto path = (temporary.path() / "frames.nv12").string();
    std::ofstream file(path, std::ios::binary);
    for (std::uint64_t number = 0; number < count; ++number) {
      platform::ImageBuffer image(width, height);
      platform::sim::paintPhoneScreen(image, number);
      for (int plane = 0; plane < 2; ++plane)
        for (std::size_t row = 0; row < image.rows(plane); ++row)
          file.write(
              reinterpret_cast<const char*>(image.plane(plane) + row * image.bytesPerRow(plane)),
              static_cast<std::streamsize>(plane == 0 ? width : (width + 1) / 2 * 2));
    }
    return path;
  }

  TemporaryDirectory temporary{"gst"};
};

TEST_F(GstreamerFrames, TheStreamDecodesToWhatTheDeviceSentInEveryFormat) {
  constexpr std::size_t width = 360, height = 780;
  constexpr std::uint64_t frames = 24;
  const std::string file = phoneFrames(width, height, frames);
  std::vector<std::unique_ptr<platform::ImageBuffer>> sent;
  for (std::uint64_t number = 0; number < frames; ++number) {
    sent.push_back(std::make_unique<platform::ImageBuffer>(width, height));
    platform::sim::paintPhoneScreen(*sent.back(), number);
  }
  struct Case {
    const char* what;
    std::string device;
  };
  // The device converts the file's frames to its format (and matrix), and
  // the program converts them back to NV12 in BT.709 video range.
  const Case cases[] = {
      {"NV12, taken as it is", "format=NV12"},
      {"YUY2", "format=YUY2"},
      {"I420", "format=I420"},
      {"YUY2 in BT.601", "format=YUY2 colorimetry=bt601"},
      // JPEG's full range taken for video range gives a PSNR of about 26.
      {"MJPEG, as a capture card's", "format=MJPEG"},
  };
  for (const auto& c : cases) {
    const auto run = runOver("name=iPhone size=360x780 fps=30 replay=" + file + " " + c.device,
                             {.closeInputAfterSamples = 30});
    EXPECT_EQ(run.finished.status, 0) << c.what;
    EXPECT_EQ(run.finished.standardError, "") << c.what;
    ASSERT_FALSE(run.stream.malformed) << c.what;
    EXPECT_EQ(sizes(run.stream.messages),
              std::vector<std::string>{"{\"width\":360,\"height\":780}"})
        << c.what;
    std::unique_ptr<parent::H264Decoder> decoder;
    int compared = 0;
    double worst = 100;
    for (const auto& message : run.stream.messages) {
      if (is(message, MessageType::configuration))
        decoder = std::make_unique<parent::H264Decoder>(message.payload);
      if (!is(message, MessageType::keyFrame) && !is(message, MessageType::deltaFrame)) continue;
      ASSERT_NE(decoder, nullptr) << c.what;
      const auto picture = decoder->decode(message.payload);
      ASSERT_TRUE(picture) << c.what;
      const auto number = platform::sim::readFrameCode(picture->y.data(), width, width, height);
      ASSERT_TRUE(number) << c.what;
      worst = std::min(worst, parent::psnr(*picture, *sent[*number % frames]));
      ++compared;
    }
    EXPECT_GE(compared, 30) << c.what;
    EXPECT_GT(worst, 32.0) << c.what
                           << ": the worst frame's PSNR against the frame the device sent";
  }
}

TEST(GstreamerProgram, ANewSizeFromTheDeviceStartsANewSession) {
  const auto run =
      runOver("name=iPhone size=320x240 resize=240x320@15", {.closeInputAfterSamples = 40});
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(sizes(run.stream.messages),
            (std::vector<std::string>{"{\"width\":320,\"height\":240}",
                                      "{\"width\":240,\"height\":320}"}));
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_GE(decoded.pictures, 40);

  // The first session may end before it gives a sample, when the program
  // takes few of the device's first 15 frames; the new size's session comes
  // with its own record, and its pictures have the new size.
  const auto& messages = run.stream.messages;
  const auto turned = std::find_if(messages.begin(), messages.end(), [](const Message& message) {
    return is(message, MessageType::size) && message.payload == "{\"width\":240,\"height\":320}";
  });
  ASSERT_NE(turned, messages.end());
  std::unique_ptr<parent::H264Decoder> decoder;
  int pictures = 0;
  for (auto message = turned + 1; message != messages.end(); ++message) {
    if (is(*message, MessageType::configuration))
      decoder = std::make_unique<parent::H264Decoder>(message->payload);
    if (!is(*message, MessageType::keyFrame) && !is(*message, MessageType::deltaFrame)) continue;
    ASSERT_NE(decoder, nullptr) << "a sample of the new size before its session's record";
    const auto picture = decoder->decode(message->payload);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 240);
    EXPECT_EQ(picture->height, 320);
    ++pictures;
  }
  EXPECT_GT(pictures, 0) << "samples of the new size";
}

TEST(GstreamerProgram, GstreamersOwnLoggingNeverReachesStandardError) {
  // Asked for everything GStreamer and GLib can say: it must not mix with
  // the report line, nor fill a standard error that the parent reads only
  // at the end.
  ProgramOptions options{.program = IPHONE_SCREEN, .closeInputAfterSamples = 20};
  options.environment = testDevices("name=iPhone size=320x240");
  options.environment["GST_DEBUG"] = "*:9";
  options.environment["G_MESSAGES_DEBUG"] = "all";
  const auto run = runProgram(options);
  EXPECT_FALSE(run.finished.timedOut);
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(run.finished.standardError, "");
  EXPECT_GE(decodeStream(run.stream.messages).pictures, 20);
}

TEST(GstreamerProgram, ADeviceThatGoesAwayEndsTheStreamWithTheUnplugReport) {
  struct Case {
    const char* what;
    std::string device;
    bool streamed;
  };
  const Case cases[] = {
      // Three seconds of frames: a program slowed by a sanitizer on a loaded
      // machine may take one or two to start its encoder.
      {"removed from the monitor while streaming", "fps=10 removeAfter=30", true},
      {"its source fails while streaming", "fps=10 failAfter=30", true},
      {"removed as it opens, before its removal is watched", "removeOnOpen=1", false},
  };
  for (const auto& c : cases) {
    // Input stays open: only the device's going can end the run.
    const auto run = runOver("name=iPhone " + c.device);
    EXPECT_FALSE(run.finished.timedOut) << c.what;
    EXPECT_EQ(run.finished.status, 2) << c.what;
    EXPECT_EQ(run.finished.standardError, unpluggedReport) << c.what;
    EXPECT_FALSE(run.stream.malformed) << c.what;
    const auto decoded = decodeStream(run.stream.messages);
    EXPECT_EQ(decoded.failures, 0) << c.what;
    if (c.streamed) {
      // How many of its 30 frames the program took depends on its pace.
      EXPECT_GT(decoded.pictures, 0) << c.what;
      EXPECT_LE(decoded.pictures, 30) << c.what << ": no frame after the device went";
    } else {
      EXPECT_EQ(run.finished.standardOutput, "") << c.what;
    }
  }
}

TEST(GstreamerProgram, ACaptureThatFailsGivesTheFailedReportWithGStreamersWords) {
  // Each way a capture fails that is not the device going away: before any
  // frame (the report a device that cannot be opened gives, nothing on
  // standard output), or while streaming (after the frames already out).
  struct Case {
    const char* what;
    std::string device;
    std::map<std::string, std::string> environment;
    std::string detail;
    bool streamed;
  };
  const Case cases[] = {
      {"it fails as it starts streaming",
       "startError=Device%20%27/dev/video0%27%20is%20busy.%20%22Stop%22%20the%20other%20program",
       {},
       "Device '/dev/video0' is busy. 'Stop' the other program",
       false},
      {"the mode it offers is one it cannot give: negotiation fails",
       "falseModes=MJPEG:1920x1080@60",
       {},
       "Internal data stream error. (streaming stopped, reason not-negotiated)",
       false},
      {"no JPEG decoder for a card's MJPEG",
       "format=MJPEG",
       {{"GST_PLUGIN_FEATURE_RANK", "jpegdec:0"}},
       "Your GStreamer installation is missing a plug-in. (Missing decoder: JPEG)",
       false},
      // The program asked for 320x240, the device turns to 240x320 on its own.
      {"a renegotiation while streaming fails",
       "fps=10 modes=NV12:320x240@10,NV12:160x120@10 resize=240x320@20",
       {},
       "Internal data stream error. (streaming stopped, reason not-negotiated)",
       true},
      {"its JPEG frames stop decoding while streaming",
       "fps=30 format=MJPEG corruptAfter=30",
       {},
       "Failed to decode JPEG image",
       true},
  };
  for (const auto& c : cases) {
    ProgramOptions options{.program = IPHONE_SCREEN};
    options.environment = testDevices("name=iPhone " + c.device);
    options.environment.insert(c.environment.begin(), c.environment.end());
    // Input stays open: only the failure can end the run.
    const auto run = runProgram(options);
    EXPECT_FALSE(run.finished.timedOut) << c.what;
    EXPECT_EQ(run.finished.status, 2) << c.what;
    EXPECT_EQ(run.finished.standardError, report("failed", c.detail)) << c.what;
    EXPECT_FALSE(run.stream.malformed) << c.what;
    const auto decoded = decodeStream(run.stream.messages);
    EXPECT_EQ(decoded.failures, 0) << c.what;
    if (c.streamed)
      EXPECT_GT(decoded.pictures, 0) << c.what;
    else
      EXPECT_EQ(run.finished.standardOutput, "") << c.what;
  }
}

TEST(GstreamerProgram, ACardWhoseFramesFailToDecodeNowAndThenGoesOnStreaming) {
  // Every other JPEG frame of the card cannot be decoded: far more than the
  // failures in a row that fail the capture, but never two in a row. The
  // decoder's count of failures must start again at each frame it decodes,
  // or a card that glitches now and then would end the program after its
  // sixtieth glitch, however many hours apart. Each sample needs a frame that
  // decoded, and each such frame came after one that did not.
  const auto run = runOver("name=iPhone size=320x240 fps=60 format=MJPEG corruptEvery=2",
                           {.closeInputAfterSamples = 90});
  EXPECT_FALSE(run.finished.timedOut);
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(run.finished.standardError, "");
  EXPECT_FALSE(run.stream.malformed);
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_GE(decoded.pictures, 90);
}

TEST_F(GstreamerFrames, TheCardsBestModeIsTheOneStreamed) {
  // A card's modes as it offers them; which it streams in, it writes down.
  struct Case {
    const char* what;
    std::string modes, streamed, size;
  };
  const Case cases[] = {
      {"raw only at a few frames a second (USB 2): MJPEG", "YUY2:320x240@5,MJPEG:320x240@30",
       "MJPEG 320x240@30", "{\"width\":320,\"height\":240}"},
      {"raw and MJPEG alike: raw", "MJPEG:320x240@30,YUY2:320x240@30,YUY2:160x120@30",
       "YUY2 320x240@30", "{\"width\":320,\"height\":240}"},
      {"the rate before the size", "YUY2:640x480@10,MJPEG:320x240@30,YUY2:320x240@15",
       "MJPEG 320x240@30", "{\"width\":320,\"height\":240}"},
  };
  for (const auto& c : cases) {
    const auto log = (temporary.path() / "mode").string();
    std::filesystem::remove(log);
    const auto run =
        runOver("name=Card modes=" + c.modes + " modeLog=" + log, {.closeInputAfterSamples = 5});
    EXPECT_EQ(run.finished.status, 0) << c.what;
    EXPECT_EQ(run.finished.standardError, "") << c.what;
    std::ifstream written(log);
    std::string mode;
    std::getline(written, mode);
    EXPECT_EQ(mode, c.streamed) << c.what;
    EXPECT_EQ(sizes(run.stream.messages), std::vector<std::string>{c.size}) << c.what;
    EXPECT_EQ(decodeStream(run.stream.messages).failures, 0) << c.what;
  }
}

using testing_support::readPng;
using testing_support::Rgb;

TEST_F(GstreamerFrames, OnlyThePhonesPictureIsSentAndScreenshottedNotTheBarsAroundIt) {
  // A white picture between black bars, as a card shows a phone: the size
  // sent is the picture's, and so is the screenshot's, white from edge to
  // edge but for a column or two of bar that the even rectangle takes along
  // (a scaler's bars may differ by a pixel or two from side to side).
  struct Case {
    const char* what;
    std::string device;
    int width, height;  // of the picture sent
  };
  const Case cases[] = {
      {"a portrait phone in a card's MJPEG", "size=640x360 picture=166x360 format=MJPEG", 168, 360},
      {"a landscape phone in raw YUY2", "size=640x360 picture=640x200 format=YUY2", 640, 200},
      {"a portrait phone in NV12", "size=320x240 picture=100x240", 100, 240},
      {"a picture that fills the frame", "size=320x240 format=YUY2", 320, 240},
  };
  for (const auto& c : cases) {
    const auto path = (temporary.path() / "shot.png").string();
    std::filesystem::remove(path);
    const auto run = runOver("name=Card fps=30 pattern=white " + c.device,
                             {.input = "png " + path + "\n",
                              // The answer may come before the first size message (a request read
                              // before the first frame) or after it.
                              .closeInputWhen = [answered = false](const Message& message) mutable {
                                answered = answered || message.type == code(MessageType::png);
                                return answered && message.type == code(MessageType::keyFrame);
                              }});
    EXPECT_EQ(run.finished.status, 0) << c.what;
    EXPECT_EQ(sizes(run.stream.messages),
              std::vector<std::string>{"{\"width\":" + std::to_string(c.width) +
                                       ",\"height\":" + std::to_string(c.height) + "}"})
        << c.what;
    const auto png = readPng(path);
    ASSERT_TRUE(png) << c.what;
    EXPECT_EQ(png->width, c.width) << c.what;
    EXPECT_EQ(png->height, c.height) << c.what;
    // Which columns, and which rows, are white all along.
    auto white = [&](int x, int y) {
      const auto at = static_cast<std::size_t>((y * png->width + x) * 3);
      return png->pixels[at] >= 255 - 24 && png->pixels[at + 1] >= 255 - 24 &&
             png->pixels[at + 2] >= 255 - 24;
    };
    std::vector<int> whiteColumns, whiteRows;
    for (int x = 0; x < png->width; ++x) {
      bool all = true;
      for (int y = 0; y < png->height && all; ++y) all = white(x, y);
      if (all) whiteColumns.push_back(x);
    }
    for (int y = 0; y < png->height; ++y) {
      bool all = true;
      for (int x = whiteColumns.empty() ? 0 : whiteColumns.front();
           x <= (whiteColumns.empty() ? -1 : whiteColumns.back()) && all; ++x)
        all = white(x, y);
      if (all) whiteRows.push_back(y);
    }
    ASSERT_FALSE(whiteColumns.empty()) << c.what;
    EXPECT_EQ(static_cast<int>(whiteColumns.size()), whiteColumns.back() - whiteColumns.front() + 1)
        << c.what << ": the white columns are one picture";
    EXPECT_GE(static_cast<int>(whiteColumns.size()), png->width - 2) << c.what;
    EXPECT_GE(static_cast<int>(whiteRows.size()), png->height - 2) << c.what;
  }
}

TEST(GstreamerProgram, ADarkScreenOnACardChangesNoSession) {
  // Two seconds of a black screen on the phone, between bars as black: the
  // picture found before it is kept through it and after it.
  ProgramOptions options{.program = IPHONE_SCREEN};
  options.environment = testDevices(
      "name=Card size=640x360 picture=166x360 blackFrom=20-80 format=MJPEG fps=30 pattern=white");
  int samples = 0;
  options.closeInputWhen = [&](const Message& message) {
    samples += message.type == code(MessageType::keyFrame) ||
               message.type == code(MessageType::deltaFrame);
    return samples >= 100;
  };
  const auto run = runProgram(options);
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(sizes(run.stream.messages), std::vector<std::string>{"{\"width\":168,\"height\":360}"});
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_EQ(decoded.sessions, 1);
}

TEST(GstreamerProgram, APhoneTurnedOnACardStartsANewSessionOfTheTurnedPicture) {
  // The card's frame stays 640x360; the phone's picture turns from portrait
  // (166x360) to landscape (360x166, fitted to 640x295) at frame 30.
  ProgramOptions options{.program = IPHONE_SCREEN};
  options.environment = testDevices(
      "name=Card size=640x360 picture=166x360 turnAt=30 format=MJPEG fps=30 pattern=white");
  int sizesSeen = 0, samplesAfter = 0;
  options.closeInputWhen = [&](const Message& message) {
    if (message.type == code(MessageType::size)) ++sizesSeen;
    if (sizesSeen == 2 && message.type == code(MessageType::deltaFrame)) ++samplesAfter;
    return samplesAfter >= 10;
  };
  const auto run = runProgram(options);
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(sizes(run.stream.messages),
            (std::vector<std::string>{"{\"width\":168,\"height\":360}",
                                      "{\"width\":640,\"height\":296}"}));
  const auto decoded = decodeStream(run.stream.messages);
  EXPECT_EQ(decoded.failures, 0);
  EXPECT_EQ(decoded.sessions, 2);
}

TEST_F(GstreamerFrames, AScreenshotOfADeviceFrameHasItsSizeAndColours) {
  struct Case {
    const char* what;
    std::string device;
    int red, green, blue;
  };
  // Plain colours, through each format and both matrices the devices give.
  // A BT.601 frame taken for BT.709 would be off by 24 (red) or 39 (green);
  // 8-bit video range itself costs up to about 11 on saturated colours.
  const Case cases[] = {
      {"red, NV12, an odd size", "size=201x121 pattern=red format=NV12", 255, 0, 0},
      {"green, YUY2 in BT.601", "size=200x120 pattern=green format=YUY2 colorimetry=bt601", 0, 255,
       0},
      {"red, I420 in BT.601", "size=200x120 pattern=red format=I420 colorimetry=bt601", 255, 0, 0},
      {"white, YUY2", "size=200x120 pattern=white format=YUY2", 255, 255, 255},
  };
  for (const auto& c : cases) {
    const auto path = (temporary.path() / "shot.png").string();
    std::filesystem::remove(path);
    const auto run =
        runOver("name=iPhone " + c.device,
                {.input = "png " + path + "\n", .closeInputWhen = [](const Message& message) {
                   return message.type == code(MessageType::png);
                 }});
    EXPECT_EQ(run.finished.status, 0) << c.what;
    // The request may be read before the first frame or after it: the
    // capture starts before the command reader does.
    std::vector<std::string> answers;
    for (const auto& message : run.stream.messages)
      if (is(message, MessageType::png)) answers.push_back(message.payload);
    EXPECT_EQ(answers, std::vector<std::string>{"{\"png\":\"" + path + "\",\"ok\":true}"})
        << c.what;
    const auto png = readPng(path);
    ASSERT_TRUE(png) << c.what;
    const auto size = c.device.substr(5, c.device.find(' ') - 5);
    EXPECT_EQ(std::to_string(png->width) + "x" + std::to_string(png->height), size) << c.what;
    int off = 0;
    for (std::size_t at = 0; at + 2 < png->pixels.size(); at += 3)
      off =
          std::max({off, std::abs(png->pixels[at] - c.red), std::abs(png->pixels[at + 1] - c.green),
                    std::abs(png->pixels[at + 2] - c.blue)});
    EXPECT_LE(off, 12) << c.what << ": the largest difference of a channel from the colour shown";
  }
}

}  // namespace
