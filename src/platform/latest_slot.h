#pragma once

#include <optional>
#include <utility>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform {

// A place where one item waits for whoever takes it, and where a newer item
// replaces the one waiting: the drop rule of everything live in the program
// (a captured frame for the delegate, a frame for the encoder). A late item
// is dropped, never queued, so a slow taker sees the newest item and never
// a backlog.
//
// Takers come in two kinds: a thread of its own that waits (waitAndTake),
// or a task started on a queue whenever an item comes to an empty slot
// (Put::wasEmpty), which takes it when it runs. Each started task finds an
// item: only tasks take, and a task is started once per empty slot.
//
// Any thread may call any member.
template <typename T>
class LatestSlot {
 public:
  struct Put {
    // False when the slot is closed: the item was not taken, and is let go.
    bool accepted = false;
    // Nothing waited: a task-kind taker needs to be started for this item.
    bool wasEmpty = false;
    // The item that waited and was replaced: dropped. The caller lets it go
    // (and calls its handler) outside its own locks.
    std::optional<T> dropped;
  };

  // Leaves `item` for the taker, in place of the one waiting. When one
  // waits, `inherit(item, waiting)` runs first, under the slot's lock, so
  // that what the dropped item asked for (a key frame) passes to the item
  // that takes its place before any taker can see it.
  template <typename Inherit>
  Put put(T item, Inherit inherit) {
    Put put;
    {
      MutexLock lock(mutex_);
      if (closed_) return put;
      put.accepted = true;
      put.wasEmpty = !waiting_.has_value();
      if (waiting_) {
        inherit(item, *waiting_);
        put.dropped = std::move(waiting_);
      }
      waiting_ = std::move(item);
    }
    changed_.notifyAll();
    return put;
  }
  Put put(T item) {
    return put(std::move(item), [](T&, const T&) {});
  }

  // As put, but never drops: waits until the item waiting has been taken
  // (or the slot is closed). For a source that holds back rather than drop.
  Put putAfterTaken(T item) {
    {
      MutexLock lock(mutex_);
      while (waiting_ && !closed_) changed_.wait(mutex_);
    }
    return put(std::move(item));
  }

  // The item waiting, taken; none if none waits.
  std::optional<T> take() {
    std::optional<T> taken;
    {
      MutexLock lock(mutex_);
      taken = std::exchange(waiting_, std::nullopt);
    }
    changed_.notifyAll();
    return taken;
  }

  // Waits until an item waits, and takes it; none when the slot is closed
  // or interrupt was called (since the last such return).
  std::optional<T> waitAndTake() {
    std::optional<T> taken;
    {
      MutexLock lock(mutex_);
      while (!waiting_ && !closed_ && !interrupted_) changed_.wait(mutex_);
      interrupted_ = false;
      if (closed_) return std::nullopt;
      taken = std::exchange(waiting_, std::nullopt);
    }
    changed_.notifyAll();
    return taken;
  }

  // Has the current or next waitAndTake return, with no item unless one
  // waits: the taker has something else to look at.
  void interrupt() {
    {
      MutexLock lock(mutex_);
      interrupted_ = true;
    }
    changed_.notifyAll();
  }

  // Closes the slot for good: the item waiting is given back, not taken,
  // and every later put refuses its item.
  std::optional<T> close() {
    std::optional<T> waiting;
    {
      MutexLock lock(mutex_);
      closed_ = true;
      waiting = std::exchange(waiting_, std::nullopt);
    }
    changed_.notifyAll();
    return waiting;
  }

  bool closed() {
    MutexLock lock(mutex_);
    return closed_;
  }

 private:
  Mutex mutex_;
  CondVar changed_;  // an item came or went, an interrupt, the close
  std::optional<T> waiting_ GUARDED_BY(mutex_);
  bool interrupted_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
