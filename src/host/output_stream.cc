#include "host/output_stream.h"

#include <algorithm>
#include <vector>

#include "host/process.h"

namespace iphone_screen {

std::shared_ptr<platform::FileHandle> output;
std::shared_ptr<platform::Queue> writing;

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

  // One buffer and one write: header and payload never travel apart.
  std::vector<std::uint8_t> message(header->size() + payload.size());
  std::copy(header->begin(), header->end(), message.begin());
  std::copy(payload.begin(), payload.end(), message.begin() + header->size());

  writing->sync([&] {
    // Still inside `writing`: no other message can start after a failed one.
    if (!output->writeData(message)) process->exit(0);
  });
}

}  // namespace iphone_screen
