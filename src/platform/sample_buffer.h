#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/block_buffer.h"
#include "platform/format_description.h"
#include "platform/image_buffer.h"
#include "platform/media_time.h"

namespace platform {

// A value in a sample's attachments, loosely typed as the platform's are: a
// reader checks the type before it trusts a value.
using AttachmentValue = std::variant<bool, std::int64_t, std::string>;
using AttachmentDictionary = std::map<std::string, AttachmentValue>;
// The platform's attachments array may hold things other than dictionaries.
using AttachmentsElement = std::variant<AttachmentDictionary, AttachmentValue>;
using AttachmentsArray = std::vector<AttachmentsElement>;

// Set to true on a sample that is not a sync sample (not an IDR picture).
inline const std::string notSyncAttachment = "NotSync";

// A timed sample: a captured frame (with an image buffer) or an encoded one
// (with a format description, data and attachments). Any part may be
// missing, and readers must expect that.
struct SampleBuffer {
  std::shared_ptr<const ImageBuffer> imageBuffer;
  MediaTime presentationTime;
  std::shared_ptr<const FormatDescription> formatDescription;
  std::shared_ptr<const BlockBuffer> dataBuffer;
  std::optional<AttachmentsArray> attachments;  // none: the sample has no array
};

}  // namespace platform
