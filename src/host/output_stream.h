#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/message_type.h"
#include "platform/file_handle.h"

namespace iphone_screen {

// Standard output, on which every message goes. Set once by the capture
// start, before anything can lead to a message; never closed or replaced.
extern std::shared_ptr<platform::FileHandle> output;

// The largest payload a message can carry: the length field counts the type
// byte too and has 32 bits.
inline constexpr std::uint64_t maxPayloadSize = 0xFFFFFFFEu;

// The five header bytes of a message: the big-endian length (type byte plus
// payload), then the type. None for a payload over maxPayloadSize, whose
// length would wrap.
std::optional<std::array<std::uint8_t, 5>> messageHeader(MessageType type,
                                                         std::uint64_t payloadSize);

// Frames one message and writes it whole on `output`, on the calling thread,
// one message at a time: messages from several threads follow each other
// and never interleave. Returns once it is out. When the write fails (the
// parent stopped reading) the process ends there with status 0, so no later
// message starts. A payload over maxPayloadSize is not sent at all: no
// sender makes one, and a wrapped length would corrupt the rest of the
// stream. Any thread.
void write(MessageType type, std::span<const std::uint8_t> payload);

// Returns once the message being written when it was called, if any, is out
// (or its write has failed). Any thread but one inside write.
void waitForWrites();

}  // namespace iphone_screen
