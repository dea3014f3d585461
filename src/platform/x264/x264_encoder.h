#pragma once

#include <cstdint>
#include <memory>

#include "platform/encoding/encoding_worker.h"
#include "platform/x264/warm_up.h"

namespace platform::x264 {

// libx264 as the encoding worker drives it, for frames of width × height.
// Its first encoder opens once `warmUp` is over.
std::unique_ptr<encoding::FrameEncoder> x264Encoder(std::int32_t width, std::int32_t height,
                                                    std::shared_ptr<WarmUp> warmUp);

}  // namespace platform::x264
