#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace platform {

// One end of a byte stream: a standard stream of the process, or a pipe.
class FileHandle {
 public:
  virtual ~FileHandle() = default;

  // Writes every byte of `bytes` before it returns true, looping over short
  // writes and interrupted calls, and waiting while a stream in non-blocking
  // mode is full. Returns false when the stream can no longer take bytes
  // (for a pipe whose reader has gone, too); it never raises a signal and
  // never reports a partial count. Safe from any thread, but two calls at
  // once may interleave: callers serialise their writes.
  virtual bool writeData(std::span<const std::uint8_t> bytes) = 0;

  // Writes `pieces` one after the other as writeData writes one span: every
  // byte, in order, or false. Lets a caller send a header and the payload
  // it heads without first copying them into one buffer. The same rules of
  // threads hold: callers serialise their writes, so no other write comes
  // between the pieces. This one writes them in turn; a stream that can
  // gather them into one call does.
  virtual bool writeGathered(std::span<const std::span<const std::uint8_t>> pieces) {
    for (const auto piece : pieces)
      if (!writeData(piece)) return false;
    return true;
  }

  // The bytes that can be read now: at least one while the stream goes on,
  // none once it has ended (or failed). Blocks until one of those is true,
  // also for a stream in non-blocking mode.
  virtual std::vector<std::uint8_t> availableData() = 0;

  // Whether the other end has gone: every writer of a pipe has closed it, or
  // the peer of a socket has shut down its writing. Reads nothing and never
  // blocks. A stream that cannot hang up (a file, a terminal) never has.
  virtual bool hungUp() = 0;

  // Calls `handler` once, on a thread of the platform's own, when the stream
  // hangs up (as hungUp() tells) before a readability handler is installed.
  // Reads nothing, so bytes already waiting stay for the reader. Watching
  // stops once setReadabilityHandler has been called: from then on the end
  // of the stream is the reader's to find.
  // REQUIRES: called at most once per handle, before setReadabilityHandler.
  virtual void setHangupHandler(std::function<void()> handler) = 0;

  using ReadabilityHandler = std::function<void(FileHandle&)>;

  // Calls `handler` on a thread of the platform's own each time the stream
  // has become readable, which includes the moment it reaches its end. Calls
  // never overlap. After the call that finds the end, no more calls follow.
  // REQUIRES: called at most once per handle; the handler reads with
  // availableData().
  virtual void setReadabilityHandler(ReadabilityHandler handler) = 0;
};

}  // namespace platform
