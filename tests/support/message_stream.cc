/*
 * Cuts recorded output into messages with the parent's splitter. A message of an unknown type
 * marks the stream malformed and ends the reading, and is not added to the messages.
 */
#include "support/message_stream.h"

#include "parent/message_splitter.h"

namespace testing_support {

using iphone_screen::MessageType;
using parent::code;

ParsedStream parseMessages(std::string_view bytes) {
  parent::MessageSplitter splitter;
  splitter.add(bytes);
  ParsedStream parsed;
  while (auto message = splitter.next()) {
    const bool known = message->type == code(MessageType::configuration) ||
                       message->type == code(MessageType::keyFrame) ||
                       message->type == code(MessageType::deltaFrame) ||
                       message->type == code(MessageType::size) ||
                       message->type == code(MessageType::png);
    if (!known) {
      parsed.malformed = true;
      break;
    }
    parsed.messages.push_back({message->type, std::move(message->payload)});
  }
  // Either cause is enough: an unknown type met in the loop, or the splitter's own report.
  parsed.malformed = parsed.malformed || splitter.broken();
  parsed.trailing = splitter.pending();
  return parsed;
}

}  // namespace testing_support
