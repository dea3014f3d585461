#include <limits>

#include "host/error_report.h"
#include "host/output_stream.h"
#include "screen/encoder_properties.h"
#include "screen/payloads.h"
#include "screen/screen.h"

namespace iphone_screen {
namespace {

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void Screen::start(std::int64_t width, std::int64_t height) {
  if (encoder != nullptr) {
    encoder->invalidate();
    // Let go of before the next one opens: an encoder holds its threads and
    // frame buffers until its session goes, and two at once would need
    // twice what the first one streamed with. A limit on threads or memory
    // that the first session fitted in would then end the program at the
    // next rotation, or at a step of the encoder's effort.
    encoder.reset();
  }
  size = {width, height};
  {
    platform::MutexLock lock(configurationLock);
    configuration.reset();
    ++generation_;
  }
  // Out before the session exists: the parent learns the size before any
  // sample of it, and also when the session then cannot be made.
  write(MessageType::size, sizePayload(width, height));

  // The encoder takes 32-bit sizes; a larger one can have no session.
  std::shared_ptr<platform::CompressionSession> created;
  if (fitsInt32(width) && fitsInt32(height))
    created =
        sessions_->create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  if (created == nullptr) fail("failed", "The H.264 encoder didn't start.");

  // A property the encoder refuses is passed over, as is a failed preparation.
  for (const auto& [key, value] : encoderProperties()) created->setProperty(key, value);
  created->prepareToEncodeFrames();
  encoder = std::move(created);
}

}  // namespace iphone_screen
