#include <vector>

#include "host/error_report.h"
#include "host/output_stream.h"
#include "screen/decoder_configuration.h"
#include "screen/sample_sync.h"
#include "screen/screen.h"

namespace iphone_screen {

void Screen::encoded(const platform::SampleBuffer& sample, std::uint64_t generation) {
  // Held to the end: start cannot clear `configuration` between this
  // session's record and its sample, and the record always precedes the
  // sample, also when the encoder delivers from two threads.
  platform::MutexLock lock(configurationLock);
  if (generation != generation_) return;  // a session that start has replaced

  if (!configuration && sample.formatDescription != nullptr) {
    // Samples whose length prefix the record cannot state would be split
    // wrongly by every parent: such an encoder is as good as not started.
    const auto lengthSize = nalUnitLengthSize(*sample.formatDescription);
    if (lengthSize && !lengthSizeFits(*lengthSize))
      fail("failed", "The H.264 encoder didn't start.");
    if (auto record = avcC(*sample.formatDescription)) {
      configuration = std::move(record);
      write(MessageType::configuration, *configuration);
    }
  }

  const auto& data = sample.dataBuffer;
  if (data == nullptr) return;
  std::size_t inFirstPiece = 0, total = 0;
  const std::uint8_t* pointer = nullptr;
  if (data->dataPointer(0, &inFirstPiece, &total, &pointer) != platform::noErr ||
      pointer == nullptr)
    return;

  const auto type =
      markedNotSync(sample.attachments) ? MessageType::deltaFrame : MessageType::keyFrame;
  if (inFirstPiece >= total) {
    write(type, {pointer, total});
  } else {
    // Pieces are gathered into one payload.
    std::vector<std::uint8_t> gathered(total);
    if (data->copyDataBytes(0, total, gathered.data()) != platform::noErr) return;
    write(type, gathered);
  }
}

}  // namespace iphone_screen
