#include "platform/gstreamer/device_watch.h"

#include <algorithm>
#include <thread>

#include "platform/thread_name.h"

namespace platform::gstreamer {

DeviceWatch::DeviceWatch() : monitor_(gst_device_monitor_new()) {
  gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
  // Without providers that can watch for changes the monitor does not
  // start; it still answers each look by probing, and a device that goes
  // away is then noticed by its source's error.
  gst_device_monitor_start(monitor_);
  GstBus* bus = gst_device_monitor_get_bus(monitor_);
  // The watch lives as long as the process, as the capture services do.
  startThread("gst-devices", [this, bus] { watchRemovals(bus); }).detach();
}

std::vector<GstDevice*> DeviceWatch::offered() {
  std::vector<GstDevice*> devices;
  GList* list = gst_device_monitor_get_devices(monitor_);
  for (GList* item = list; item != nullptr; item = item->next)
    devices.push_back(GST_DEVICE(item->data));
  g_list_free(list);  // the references move to `devices`
  return devices;
}

void DeviceWatch::observe(GstDevice* device, std::function<void()> handler) {
  {
    MutexLock lock(mutex_);
    if (std::find(gone_.begin(), gone_.end(), device) == gone_.end()) {
      observers_.emplace_back(device, std::move(handler));
      return;
    }
  }
  // Already gone: the notice is not lost, and not given inside this call.
  startThread("gst-gone", std::move(handler)).detach();
}

void DeviceWatch::postGone(GstDevice* device) {
  std::vector<std::function<void()>> handlers;
  {
    MutexLock lock(mutex_);
    if (std::find(gone_.begin(), gone_.end(), device) != gone_.end()) return;
    gone_.push_back(GST_DEVICE(gst_object_ref(device)));
    goneChanged_.notifyAll();
    for (auto observer = observers_.begin(); observer != observers_.end();) {
      if (observer->first == device) {
        handlers.push_back(std::move(observer->second));
        observer = observers_.erase(observer);
      } else {
        ++observer;
      }
    }
  }
  for (auto& handler : handlers) handler();
}

bool DeviceWatch::goneWithin(GstDevice* device, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(mutex_);
  for (;;) {
    if (std::find(gone_.begin(), gone_.end(), device) != gone_.end()) return true;
    if (!goneChanged_.waitUntil(mutex_, deadline) && std::chrono::steady_clock::now() >= deadline)
      return std::find(gone_.begin(), gone_.end(), device) != gone_.end();
  }
}

void DeviceWatch::watchRemovals(GstBus* bus) {
  for (;;) {
    // Every message is taken, so that none piles up; the filter cannot
    // pick one extended type (its mask matches them all, and more).
    GstMessage* message = gst_bus_timed_pop(bus, GST_CLOCK_TIME_NONE);
    if (message == nullptr) continue;
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_DEVICE_REMOVED) {
      gst_message_unref(message);
      continue;
    }
    GstDevice* device = nullptr;
    gst_message_parse_device_removed(message, &device);
    if (device != nullptr) {
      postGone(device);
      gst_object_unref(device);
    }
    gst_message_unref(message);
  }
}

}  // namespace platform::gstreamer
