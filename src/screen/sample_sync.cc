/*
 * Looks for one flag through nested optional values and returns false at the first that is missing
 * or of another type, so Screen::encoded sends a key frame.
 */
#include "screen/sample_sync.h"

namespace iphone_screen {

bool markedNotSync(const std::optional<platform::AttachmentsArray>& attachments) {
  if (!attachments || attachments->empty()) return false;
  const auto* first = std::get_if<platform::AttachmentDictionary>(&attachments->front());
  if (first == nullptr) return false;
  const auto found = first->find(platform::notSyncAttachment);
  if (found == first->end()) return false;
  const auto* flag = std::get_if<bool>(&found->second);
  return flag != nullptr && *flag;
}

}  // namespace iphone_screen
