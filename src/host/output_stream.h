#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/message_type.h"
#include "platform/file_handle.h"
#include "platform/queue.h"

namespace iphone_screen {

// Standard output, on which every message goes. Set once by the capture
// start, before anything can lead to a message; never closed or replaced.
extern std::shared_ptr<platform::FileHandle> output;

// The serial queue labelled "writing", inside which every message is written
// whole. Set with `output`; nothing else runs on it.
extern std::shared_ptr<platform::Queue> writing;

// The largest payload a message can carry: the length field counts the type
// byte too and has 32 bits.
inline constexpr std::uint64_t maxPayloadSize = 0xFFFFFFFEu;

// The five header bytes of a message: the big-endian length (type byte plus
// payload), then the type. None for a payload over maxPayloadSize, whose
// length would wrap.
std::optional<std::array<std::uint8_t, 5>> messageHeader(MessageType type,
                                                         std::uint64_t payloadSize);

// Frames one message and writes it whole on `output` inside `writing`;
// returns once it is out. When the write fails (the parent stopped reading)
// the process ends there with status 0, so no later message starts. A payload
// over maxPayloadSize is not sent at all: no sender makes one, and a wrapped
// length would corrupt the rest of the stream.
// REQUIRES: not called from a task on `writing`.
void write(MessageType type, std::span<const std::uint8_t> payload);

}  // namespace iphone_screen
