#pragma once

// The raw NV12 files of phone frames that both the program and its peers
// replay: planes packed row after row, Y' then Cb Cr.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "platform/image_buffer.h"

namespace stream_bench {

// Writes `count` frames of the simulated phone's screen at `path`; 0 when written.
int writeFrames(const std::string& path, std::size_t width, std::size_t height,
                std::uint64_t count);

// The number of frames in a raw NV12 file of width × height: 0 for a
// missing file, one shorter than a frame, or no size.
long framesIn(const std::string& file, int width, int height);

// Reads frame `number` of a raw NV12 file of `into`'s size into it; false
// when the file has no such frame.
bool readFrame(std::istream& file, long number, platform::ImageBuffer& into);

}  // namespace stream_bench
