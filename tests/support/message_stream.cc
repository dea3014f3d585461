#include "support/message_stream.h"

#include "parent/message_splitter.h"

namespace testing_support {

ParsedStream parseMessages(std::string_view bytes) {
  parent::MessageSplitter splitter;
  splitter.add(bytes);
  ParsedStream parsed;
  while (auto message = splitter.next()) {
    const bool known = message->type == 1 || message->type == 2 || message->type == 3 || message->type == 16 ||
                       message->type == 18;
    if (!known) {
      parsed.malformed = true;
      break;
    }
    parsed.messages.push_back({message->type, std::move(message->payload)});
  }
  parsed.malformed = parsed.malformed || splitter.broken();
  parsed.trailing = splitter.pending();
  return parsed;
}

}  // namespace testing_support
