#include "platform/x264/x264_parameters.h"

#include <algorithm>
#include <thread>

namespace platform::x264 {
namespace {

// Fast enough for a phone's screen at 60 fps on two cores, and still High
// profile: the faster "ultrafast" drops the 8×8 transform and CABAC.
constexpr const char* preset = "superfast";

}  // namespace

bool makeParameters(x264_param_t& parameters, int width, int height,
                    const encoding::EncoderSettings& settings) {
  // Zero latency: no lookahead and slice threads, so each frame's output
  // comes back from the call that took the frame.
  if (x264_param_default_preset(&parameters, preset, settings.realTime ? "zerolatency" : nullptr) <
      0)
    return false;

  parameters.i_log_level = X264_LOG_NONE;  // standard error carries error reports only
  // One slice thread per core: x264's own choice, one and a half per core,
  // makes the threads wait for each other and lengthens the slowest frames.
  parameters.i_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  parameters.i_width = width;
  parameters.i_height = height;
  parameters.i_csp = X264_CSP_NV12;
  parameters.b_annexb = 0;          // 4-byte big-endian lengths, not start codes
  parameters.b_repeat_headers = 0;  // SPS and PPS go in the format description
  parameters.b_aud = 0;

  // Frames are BT.709, video range.
  parameters.vui.b_fullrange = 0;
  parameters.vui.i_colorprim = 1;
  parameters.vui.i_transfer = 1;
  parameters.vui.i_colmatrix = 1;

  const std::int64_t frameRate = settings.frameRate();
  parameters.i_fps_num = static_cast<std::uint32_t>(frameRate);
  parameters.i_fps_den = 1;
  parameters.i_timebase_num = 1;
  parameters.i_timebase_den = static_cast<std::uint32_t>(timescale);
  // Rate control counts in frames at the expected rate: timestamp-driven
  // rate control would hold each frame back until the next one arrives.
  parameters.b_vfr_input = 0;

  if (!settings.allowFrameReordering) parameters.i_bframe = 0;
  if (settings.maxKeyFrameIntervalSeconds > 0)
    parameters.i_keyint_max = static_cast<int>(settings.maxKeyFrameIntervalSeconds * frameRate);
  if (settings.averageBitRate > 0) {
    parameters.rc.i_rc_method = X264_RC_ABR;
    parameters.rc.i_bitrate = static_cast<int>(settings.averageBitRate / 1000);  // kbit/s
  }
  if (settings.profileLevel == profileH264HighAutoLevel) {
    parameters.i_level_idc = -1;  // automatic
    if (x264_param_apply_profile(&parameters, "high") < 0) return false;
  }
  return true;
}

}  // namespace platform::x264
