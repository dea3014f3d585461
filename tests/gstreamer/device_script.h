#pragma once

// The test devices that the project's GStreamer plugin offers, as the
// environment variable IPHONE_SCREEN_TEST_DEVICES describes them: devices
// separated by ';', each a list of key=value words separated by spaces,
// values percent-encoded (%20 for a space).
//
//   name=TEXT              the display name (default "Test Device")
//   size=WxH               frame size (default 320x240)
//   resize=WxH@N           the size from frame N on
//   format=NV12|YUY2|I420|MJPEG  the device's format (default NV12); MJPEG is
//                          JPEG frames, as a capture card's
//   colorimetry=TEXT       its caps' colorimetry, e.g. bt601 (default bt709)
//   pattern=NAME           videotestsrc's pattern (default smpte)
//   fps=N                  frame rate (default 30)
//   picture=WxH            the picture (the pattern or the replayed frames) is
//                          W×H, centred in the frame with black bars, as a
//                          phone's HDMI adapter shows a screen of another shape
//   blackFrom=N-M          the picture is black from frame N to frame M (a dark screen)
//   turnAt=N               from frame N on the picture is turned (W and H swapped),
//                          scaled to fit the frame, as a phone turned on a card
//   modes=F:WxH@N,...      the modes the device offers (format, size, rate), in
//                          place of the one of format, size and fps; it streams
//                          in the one the program asks for (not with replay)
//   falseModes=F:WxH@N,... modes it offers besides, but cannot give
//   modeLog=PATH           the mode it streams in, as a line "F WxH@N"
//   openError=TEXT         the device fails to open with this message ...
//   systemError=TEXT       ... and these system words, as "system error: TEXT"
//   startError=TEXT        it opens, but fails with this message as it starts streaming
//   removeOnOpen=1         the device is removed as it opens
//   removeAfter=N          the device is removed after N frames, and sends no more
//   failAfter=N            the device's source fails after N frames, saying the device is gone
//   corruptAfter=N         from frame N on, its frames are not JPEG (with format=MJPEG)
//   corruptEvery=K         every K-th frame is not JPEG (with format=MJPEG), a
//                          link that glitches now and then
//   replay=PATH            frames from a raw NV12 file of the size (of the
//                          picture, if given), looped, paced live; other
//                          formats and the bars are made before the first
//                          frame, so that streaming costs the device nothing
//   handoffLog=PATH        a line "N NANOSECONDS" (monotonic clock) as frame N leaves the device

#include <optional>
#include <string>
#include <vector>

namespace test_devices {

// A mode of a device: its format, frame size and rate.
struct Mode {
  std::string format;
  int width = 0, height = 0, fps = 0;
  bool operator==(const Mode&) const = default;
};

struct DeviceScript {
  std::string name = "Test Device";
  int width = 320, height = 240;
  std::optional<long> resizeAt;
  int newWidth = 0, newHeight = 0;
  std::string format = "NV12";
  std::string colorimetry = "bt709";
  std::string pattern = "smpte";
  int fps = 30;
  int pictureWidth = 0, pictureHeight = 0;  // 0: the picture fills the frame
  std::optional<long> turnAt;
  long blackFrom = -1, blackTo = -1;
  std::vector<Mode> modes, falseModes;
  std::string modeLog;
  std::optional<std::string> openError, startError;
  std::string systemError;
  bool removeOnOpen = false;
  long removeAfter = -1, failAfter = -1, corruptAfter = -1, corruptEvery = 0;
  std::string replay, handoffLog;

  // The modes it can give: `modes`, or the one of format, size and fps.
  std::vector<Mode> realModes() const {
    if (!modes.empty()) return modes;
    return {{format, width, height, fps}};
  }
};

std::vector<DeviceScript> parseDevices(const std::string& text);

}  // namespace test_devices
