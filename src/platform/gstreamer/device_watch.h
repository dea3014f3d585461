#pragma once

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/mutex.h"

namespace platform::gstreamer {

// The capture devices on offer and the news of their removal. A device
// monitor on class "Video/Source" runs from the first look on, so that a
// device removed at any moment after it was discovered is known as gone,
// whether or not anyone observes it yet.
class DeviceWatch {
 public:
  DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // The devices offered now, in the monitor's order, each with a reference
  // the caller owns. Any thread.
  std::vector<GstDevice*> offered();

  // Calls `handler` once when `device` is gone, on a thread of the watch's.
  // A device already gone gets its call soon, on a new thread. Any thread.
  void observe(GstDevice* device, std::function<void()> handler);

  // Marks `device` gone (its source failed or ended) and calls its
  // observers, on the calling thread. Any thread; a second notice of the
  // same device does nothing.
  void postGone(GstDevice* device);

  // Whether `device` is gone, or goes within `limit`: a source's error that
  // does not say why may be its device unplugged, which the monitor tells a
  // moment later. Any thread.
  bool goneWithin(GstDevice* device, std::chrono::milliseconds limit);

 private:
  // Takes the monitor's removal messages for as long as the process runs.
  void watchRemovals(GstBus* bus);

  GstDeviceMonitor* monitor_;  // set once by the constructor, then shared
  Mutex mutex_;
  // Who waits for which device, and the devices gone (each with a reference
  // held, so that no new device takes its address).
  std::vector<std::pair<GstDevice*, std::function<void()>>> observers_ GUARDED_BY(mutex_);
  std::vector<GstDevice*> gone_ GUARDED_BY(mutex_);
  CondVar goneChanged_;  // a device was added to gone_
};

}  // namespace platform::gstreamer
