#pragma once

#include <memory>

#include "platform/compression_session.h"

namespace platform::x264 {

// H.264 compression sessions over libx264, in place of a hardware encoder.
//
// Frames whose width or height is odd (which 4:2:0 H.264 cannot crop to) are
// encoded one pixel wider or taller, with the last column or row repeated:
// the stream then carries the even size, the picture is whole, and the extra
// column or row is a copy of its neighbour. The frames are taken as BT.709,
// video range, and the stream's VUI says so.
std::shared_ptr<CompressionSessions> compressionSessions();

}  // namespace platform::x264
