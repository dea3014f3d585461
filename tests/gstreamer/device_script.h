#pragma once

// The test devices that the project's GStreamer plugin offers, as the
// environment variable IPHONE_SCREEN_TEST_DEVICES describes them: devices
// separated by ';', each a list of key=value words separated by spaces,
// values percent-encoded (%20 for a space).
//
//   name=TEXT              the display name (default "Test Device")
//   size=WxH               frame size (default 320x240)
//   resize=WxH@N           the size from frame N on
//   format=NV12|YUY2|I420  the device's pixel format (default NV12)
//   colorimetry=TEXT       its caps' colorimetry, e.g. bt601 (default bt709)
//   pattern=NAME           videotestsrc's pattern (default smpte)
//   fps=N                  frame rate (default 30)
//   openError=TEXT         the device fails to open with this message ...
//   systemError=TEXT       ... and these system words, as "system error: TEXT"
//   removeOnOpen=1         the device is removed as it opens
//   removeAfter=N          the device is removed after N frames, and sends no more
//   failAfter=N            the device's source fails after N frames
//   replay=PATH            frames from a raw NV12 file of the size, looped, paced live
//   handoffLog=PATH        a line "N NANOSECONDS" (monotonic clock) as frame N leaves the device

#include <optional>
#include <string>
#include <vector>

namespace test_devices {

struct DeviceScript {
  std::string name = "Test Device";
  int width = 320, height = 240;
  std::optional<long> resizeAt;
  int newWidth = 0, newHeight = 0;
  std::string format = "NV12";
  std::string colorimetry = "bt709";
  std::string pattern = "smpte";
  int fps = 30;
  std::optional<std::string> openError;
  std::string systemError;
  bool removeOnOpen = false;
  long removeAfter = -1, failAfter = -1;
  std::string replay, handoffLog;
};

std::vector<DeviceScript> parseDevices(const std::string& text);

}  // namespace test_devices
