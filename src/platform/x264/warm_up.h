#pragma once

#include <latch>
#include <memory>

namespace platform::x264 {

// The first x264 encoder of a process pays for more than its own frames:
// the library's code is paged in and its tables are made on first use. At
// 1320x2868 that took the opening from about 2 ms to 8 to 15, and the first
// three frames from about 16, 17 and 11 ms to 25, 47 and 19, while the
// phone's first frames waited. A small encoder fed a few frames when the
// backend is made pays for it before the phone streams. Sessions wait for it
// before they open their own, so that no two x264 encoders open at once.
//
// Its thread is detached: the program ends with _exit and never destroys
// its backends, so a thread left to be joined would stay unjoined for the
// process's whole life (ThreadSanitizer reports it as a leak at every end).
// It holds the latch with the object, which may go first; the object still
// waits for it, so that backends made and dropped leave no warm-up running.
class WarmUp {
 public:
  WarmUp();
  WarmUp(const WarmUp&) = delete;
  WarmUp& operator=(const WarmUp&) = delete;
  ~WarmUp() { wait(); }

  void wait() { over_->wait(); }

 private:
  const std::shared_ptr<std::latch> over_ = std::make_shared<std::latch>(1);
};

}  // namespace platform::x264
