#pragma once

#include <optional>

#include "platform/sample_buffer.h"

namespace iphone_screen {

// Whether an encoded sample is not a sync sample (a delta frame): only when
// the first attachments dictionary says NotSync = true; anything else, or
// nothing, counts as a key frame.
bool markedNotSync(const std::optional<platform::AttachmentsArray>& attachments);

}  // namespace iphone_screen
