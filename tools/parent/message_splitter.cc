#include "parent/message_splitter.h"

#include "parent/protocol.h"

namespace parent {

void MessageSplitter::add(std::string_view bytes) {
  if (!broken_) buffer_.append(bytes);
}

std::optional<Message> MessageSplitter::next() {
  if (broken_ || buffer_.size() - start_ < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(buffer_[start_ + i]);
  if (length == 0 || length > protocol::messageLengthBytes) {
    broken_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (buffer_.size() - start_ - 4 < length) return std::nullopt;
  Message message{static_cast<std::uint8_t>(buffer_[start_ + 4]),
                  buffer_.substr(start_ + 5, length - 1)};
  start_ += 4 + length;
  // Let go of what has been read once it is a good part of the buffer.
  if (start_ > (1u << 20) && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return message;
}

}  // namespace parent
