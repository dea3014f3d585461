// Which of a device's modes the program asks for, over caps as capture
// cards, cameras and virtual sources give them.

#include "platform/gstreamer/capture_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::gstreamer {
namespace {

// The chosen caps as GStreamer prints them; none when there is no choice.
std::optional<std::string> chosen(const char* offered) {
  // Caps can't be parsed before GStreamer is initialised. Later calls return at once, so each case
  // can make one.
  gst_init(nullptr, nullptr);
  // "EMPTY" and "ANY" are words the parser knows: they give real caps objects, not null, and so
  // reach chooseMode like the other cases.
  GstCaps* caps = gst_caps_from_string(offered);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one.
  EXPECT_NE(caps, nullptr) << offered;
  GstCaps* mode = chooseMode(caps);
  // The offered caps are released before the choice is read, so mode needs a reference of its own.
  // The check is there because gst_caps_unref does not accept null, which a failed parse would
  // leave.
  if (caps != nullptr) gst_caps_unref(caps);
  if (mode == nullptr) return std::nullopt;
  // Fixed caps have one structure with a single value in each field. A rate offered as [ 1/1,
  // 120/1 ] must therefore have been narrowed to one fraction by now, not passed on as a range.
  EXPECT_TRUE(gst_caps_is_fixed(mode)) << offered;
  gchar* text = gst_caps_to_string(mode);
  // Copies the text, since the buffer from gst_caps_to_string belongs to the caller and is freed
  // on the next line.
  std::string printed = text;
  g_free(text);
  gst_caps_unref(mode);
  return printed;
}

// A later criterion counts only when the earlier ones are equal: 1920x1080 at 60 beats 3840x2160
// at 30, and raw beats JPEG only at the same rate and size.
TEST(ChooseMode, TheHighestRateUpToSixtyThenTheLargestSizeThenRawOverJpeg) {
  struct Case {
    const char* what;
    const char* offered;
    // Compared as text, so the type names in parentheses and the order of the fields matter:
    // width, height, format, framerate, even where the offer puts format first.
    std::optional<std::string> expected;
  };
  // Rates above 60 rank below those up to 60, and the lowest of them wins: 120/1 loses to 15/1 but
  // beats 240/1. 60000/1001 is about 59.94, so raw at that rate loses to JPEG at 60/1. A range
  // counts as its best rate: [ 1/1, 25/1 ] as 25, ahead of a listed 20/1. Where sizes are ranges
  // there is no choice at all, even with a fixed JPEG mode beside them.
  const Case cases[] = {
      {"a USB 2 card: raw only at 5 fps, so MJPEG",
       "image/jpeg, width=1920, height=1080, framerate={ 60/1, 30/1 }; "
       "image/jpeg, width=1280, height=720, framerate={ 60/1, 30/1 }; "
       "video/x-raw, format=YUY2, width=1920, height=1080, framerate=5/1; "
       "video/x-raw, format=YUY2, width=640, height=480, framerate={ 30/1 }",
       "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)60/1"},
      {"a USB 3 card: raw at the same rate and size, so raw",
       "image/jpeg, width=1920, height=1080, framerate=60/1; "
       "video/x-raw, format=YUY2, width=1920, height=1080, framerate=60/1",
       "video/x-raw, width=(int)1920, height=(int)1080, format=(string)YUY2, "
       "framerate=(fraction)60/1"},
      {"NV12, which needs no conversion, over YUY2",
       "video/x-raw, format=YUY2, width=1920, height=1080, framerate=60/1; "
       "video/x-raw, format=NV12, width=1920, height=1080, framerate=60/1",
       "video/x-raw, width=(int)1920, height=(int)1080, format=(string)NV12, "
       "framerate=(fraction)60/1"},
      {"a listed format: the best of the list",
       "video/x-raw, format={ YUY2, NV12 }, width=1280, height=720, framerate=30/1; "
       "image/jpeg, width=1280, height=720, framerate=30/1",
       "video/x-raw, width=(int)1280, height=(int)720, format=(string)NV12, "
       "framerate=(fraction)30/1"},
      {"the rate before the size",
       "image/jpeg, width=3840, height=2160, framerate=30/1; "
       "image/jpeg, width=1920, height=1080, framerate=60/1",
       "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)60/1"},
      {"the size at equal rates",
       "image/jpeg, width=1280, height=720, framerate=60/1; "
       "image/jpeg, width=1920, height=1080, framerate=60/1",
       "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)60/1"},
      {"60 from a list that goes higher",
       "image/jpeg, width=1280, height=720, framerate={ 120/1, 60/1, 30/1 }; "
       "image/jpeg, width=1920, height=1080, framerate=30/1",
       "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)60/1"},
      {"a mode only above 60 comes after every mode up to it",
       "image/jpeg, width=1280, height=720, framerate=120/1; "
       "image/jpeg, width=640, height=480, framerate=15/1",
       "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)15/1"},
      {"only modes above 60: the lowest rate",
       "image/jpeg, width=1280, height=720, framerate=240/1; "
       "image/jpeg, width=1280, height=720, framerate=120/1",
       "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)120/1"},
      {"a range of rates gives 60 where it holds it",
       "video/x-raw, format=YUY2, width=1920, height=1080, framerate=[ 1/1, 120/1 ]; "
       "image/jpeg, width=1920, height=1080, framerate=30/1",
       "video/x-raw, width=(int)1920, height=(int)1080, format=(string)YUY2, "
       "framerate=(fraction)60/1"},
      {"a range below 60 gives its top",
       "video/x-raw, format=YUY2, width=640, height=480, framerate=[ 1/1, 25/1 ]; "
       "video/x-raw, format=YUY2, width=320, height=240, framerate=20/1",
       "video/x-raw, width=(int)640, height=(int)480, format=(string)YUY2, "
       "framerate=(fraction)25/1"},
      {"60 over 59.94",
       "video/x-raw, format=YUY2, width=1920, height=1080, framerate=60000/1001; "
       "image/jpeg, width=1920, height=1080, framerate=60/1",
       "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)60/1"},
      {"H.264 after JPEG at the same rate and size",
       "video/x-h264, width=1920, height=1080, framerate=60/1; "
       "image/jpeg, width=1920, height=1080, framerate=60/1",
       "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)60/1"},
      {"a mode with no rate comes after those with one",
       "video/x-raw, format=NV12, width=3840, height=2160; "
       "video/x-raw, format=YUY2, width=640, height=480, framerate=5/1",
       "video/x-raw, width=(int)640, height=(int)480, format=(string)YUY2, "
       "framerate=(fraction)5/1"},
      {"frames in another memory are not taken",
       "video/x-raw(memory:DMABuf), format=NV12, width=3840, height=2160, framerate=60/1; "
       "video/x-raw, format=YUY2, width=1280, height=720, framerate=30/1",
       "video/x-raw, width=(int)1280, height=(int)720, format=(string)YUY2, "
       "framerate=(fraction)30/1"},
      {"one mode, fixed: nothing to choose",
       "video/x-raw, format=NV12, width=1170, height=2532, framerate=60/1", std::nullopt},
      {"sizes as ranges (a virtual source): negotiation decides",
       "video/x-raw, format={ NV12, BGRx }, width=[ 1, 8192 ], height=[ 1, 8192 ], "
       "framerate=[ 0/1, 2147483647/1 ]; "
       "image/jpeg, width=1920, height=1080, framerate=60/1",
       std::nullopt},
      {"no caps at all", "EMPTY", std::nullopt},
      {"any caps", "ANY", std::nullopt},
  };
  // Optionals are compared, so a choice where none is expected fails just as a wrong choice does.
  // what names the failing case, and the rest still run.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.offered), c.expected) << c.what;
}

// Calls chooseMode directly, because chosen reports null caps as a failed parse. There is no
// gst_init here either, so when this test runs alone the null is handled before GStreamer is set
// up.
TEST(ChooseMode, NoCapsIsNoChoice) { EXPECT_EQ(chooseMode(nullptr), nullptr); }

}  // namespace
}  // namespace platform::gstreamer
