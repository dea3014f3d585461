#include "host/output_stream.h"

#include "host/process.h"
#include "platform/mutex.h"

namespace iphone_screen {
namespace {

// The writing section, held for the whole of each message: entered
// synchronously, one message at a time, in the order the senders came, as a
// serial queue entered synchronously runs its block on the caller's thread.
// The thread that made the message writes it: the encoder's samples go out
// without waking another thread and waiting for it, which at 60 frames a
// second on a busy machine put milliseconds on the slowest frames.
platform::Mutex writing;

}  // namespace

std::shared_ptr<platform::FileHandle> output;

// A message as it goes out; the header is built here, the payload follows
// it in the same write:
//
//   offset   size         field
//  +--------+------------+---------------------------------------------+
//  |   0    |     4      | length: the type byte and the payload,      |
//  |        |            | big-endian, 1 to 0xFFFFFFFF                 |
//  +--------+------------+---------------------------------------------+
//  |   4    |     1      | type: a MessageType code                    |
//  +--------+------------+---------------------------------------------+
//  |   5    | length - 1 | payload, as the type says                   |
//  +--------+------------+---------------------------------------------+
std::optional<std::array<std::uint8_t, 5>> messageHeader(MessageType type,
                                                         std::uint64_t payloadSize) {
  if (payloadSize > maxPayloadSize) return std::nullopt;
  const std::uint64_t length = payloadSize + 1;
  return std::array<std::uint8_t, 5>{
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
      static_cast<std::uint8_t>(type)};
}

void write(MessageType type, std::span<const std::uint8_t> payload) {
  const auto header = messageHeader(type, payload.size());
  if (!header) return;

  // Header and payload in one gathered write, the payload not copied.
  const std::span<const std::uint8_t> pieces[] = {*header, payload};
  platform::MutexLock lock(writing);
  // Still holding the lock: no other message can start after a failed one.
  if (!output->writeGathered(pieces)) process->exit(0);
}

void waitForWrites() { platform::MutexLock lock(writing); }

}  // namespace iphone_screen
