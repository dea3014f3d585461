// iphone-screen's test devices: a GStreamer plugin, loaded through
// GST_PLUGIN_PATH by the process tests and the benchmarks, whose device
// provider offers the devices IPHONE_SCREEN_TEST_DEVICES describes (see
// device_script.h), each backed by videotestsrc or by a replayed file.

#include <gst/gst.h>

// GST_PLUGIN_DEFINE names the plugin's package from this macro.
#define PACKAGE "iphone-screen"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "device_script.h"
#include "replay_source.h"

namespace test_devices {
namespace {

const std::vector<DeviceScript>& scripts() {
  static const std::vector<DeviceScript> devices = [] {
    const char* text = std::getenv("IPHONE_SCREEN_TEST_DEVICES");
    return parseDevices(text != nullptr ? text : "");
  }();
  return devices;
}

// --- The device's element: source ! capsfilter (! converter) in a bin.

struct SourceState {
  const DeviceScript* script = nullptr;
  GstDevice* device = nullptr;   // a reference
  GstElement* filter = nullptr;  // owned by the bin
  std::FILE* log = nullptr;
  std::mutex mutex;
  long frames = 0;      // guarded by mutex
  bool silent = false;  // guarded by mutex: removed or failed, nothing goes out
};

struct TestSource {
  GstBin parent;
  SourceState* state;
};
struct TestSourceClass {
  GstBinClass parent;
};

G_DEFINE_TYPE(TestSource, test_source, GST_TYPE_BIN)

SourceState& stateOf(gpointer self) { return *reinterpret_cast<TestSource*>(self)->state; }

GstCaps* deviceCaps(const DeviceScript& script, int width, int height) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, script.format.c_str(), "width",
                             G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                             GST_TYPE_FRACTION, script.fps, 1, "colorimetry", G_TYPE_STRING,
                             script.colorimetry.c_str(), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                             1, nullptr);
}

void removeDevice(GstDevice* device) {
  GstObject* provider = gst_object_get_parent(GST_OBJECT(device));
  if (provider == nullptr) return;
  gst_device_provider_device_remove(GST_DEVICE_PROVIDER(provider), device);
  gst_object_unref(provider);
}

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Every frame leaving the device: counted, logged, and the scripted events.
GstPadProbeReturn frameLeaving(GstPad*, GstPadProbeInfo*, gpointer self) {
  auto& state = stateOf(self);
  const DeviceScript& script = *state.script;
  long number;
  {
    std::lock_guard lock(state.mutex);
    if (state.silent) return GST_PAD_PROBE_DROP;
    number = state.frames++;
    if (number == script.removeAfter || number == script.failAfter) state.silent = true;
  }
  if (number == script.removeAfter) {
    removeDevice(state.device);
    return GST_PAD_PROBE_DROP;
  }
  if (number == script.failAfter) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read from resource."),
                      ("system error: No such device"));
    return GST_PAD_PROBE_DROP;
  }
  if (script.resizeAt && number + 1 == *script.resizeAt) {
    // The source takes the new size for its next frame.
    GstCaps* caps = deviceCaps(script, script.newWidth, script.newHeight);
    g_object_set(state.filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  if (state.log != nullptr) {
    std::fprintf(state.log, "%ld %lld\n", number, static_cast<long long>(monotonicNanoseconds()));
    std::fflush(state.log);
  }
  return GST_PAD_PROBE_OK;
}

GstStateChangeReturn sourceChangeState(GstElement* element, GstStateChange transition) {
  auto& state = stateOf(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    if (state.script->openError) {
      if (state.script->systemError.empty())
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE,
                          ("%s", state.script->openError->c_str()), (nullptr));
      else
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE,
                          ("%s", state.script->openError->c_str()),
                          ("system error: %s", state.script->systemError.c_str()));
      return GST_STATE_CHANGE_FAILURE;
    }
    if (state.script->removeOnOpen) {
      {
        std::lock_guard lock(state.mutex);
        state.silent = true;
      }
      removeDevice(state.device);
    }
  }
  return GST_ELEMENT_CLASS(test_source_parent_class)->change_state(element, transition);
}

void sourceFinalize(GObject* object) {
  auto* state = reinterpret_cast<TestSource*>(object)->state;
  if (state->device != nullptr) gst_object_unref(state->device);
  if (state->log != nullptr) std::fclose(state->log);
  delete state;
  G_OBJECT_CLASS(test_source_parent_class)->finalize(object);
}

void test_source_class_init(TestSourceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = sourceFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  element->change_state = sourceChangeState;
  gst_element_class_set_static_metadata(element, "iphone-screen test device", "Source/Video",
                                        "A scripted capture device for iphone-screen's tests",
                                        "iphone-screen tests");
  GstCaps* caps = gst_caps_from_string("video/x-raw");
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
}

void test_source_init(TestSource* self) { self->state = new SourceState; }

GstElement* makeTestSource(const DeviceScript& script, GstDevice* device, const gchar* name) {
  auto* bin = GST_ELEMENT(g_object_new(test_source_get_type(), "name", name, nullptr));
  auto& state = stateOf(bin);
  state.script = &script;
  state.device = GST_DEVICE(gst_object_ref(device));
  if (!script.handoffLog.empty()) state.log = std::fopen(script.handoffLog.c_str(), "w");

  GstElement* source;
  GstElement* last;
  state.filter = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* caps = deviceCaps(script, script.width, script.height);
  g_object_set(state.filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  if (script.replay.empty()) {
    source = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(source, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pattern", script.pattern.c_str());
    gst_bin_add_many(GST_BIN(bin), source, state.filter, nullptr);
    gst_element_link(source, state.filter);
  } else {
    // The file holds NV12; other formats are converted to, as a device would give them.
    source = makeReplaySource(script.replay, script.width, script.height, script.fps);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    gst_bin_add_many(GST_BIN(bin), source, convert, state.filter, nullptr);
    gst_element_link_many(source, convert, state.filter, nullptr);
  }
  last = state.filter;
  GstPad* pad = gst_element_get_static_pad(last, "src");
  GstPad* ghost = gst_ghost_pad_new("src", pad);
  gst_pad_add_probe(ghost, GST_PAD_PROBE_TYPE_BUFFER, frameLeaving, bin, nullptr);
  gst_element_add_pad(bin, ghost);
  gst_object_unref(pad);
  return bin;
}

// --- The device.

struct TestDevice {
  GstDevice parent;
  gsize index;
};
struct TestDeviceClass {
  GstDeviceClass parent;
};

G_DEFINE_TYPE(TestDevice, test_device, GST_TYPE_DEVICE)

GstElement* deviceCreateElement(GstDevice* device, const gchar* name) {
  return makeTestSource(scripts()[reinterpret_cast<TestDevice*>(device)->index], device, name);
}

void test_device_class_init(TestDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = deviceCreateElement;
}
void test_device_init(TestDevice*) {}

GstDevice* makeDevice(gsize index) {
  const DeviceScript& script = scripts()[index];
  GstCaps* caps = deviceCaps(script, script.width, script.height);
  auto* device = reinterpret_cast<TestDevice*>(g_object_new(test_device_get_type(), "display-name",
                                                            script.name.c_str(), "device-class",
                                                            "Video/Source", "caps", caps, nullptr));
  gst_caps_unref(caps);
  device->index = index;
  return GST_DEVICE(device);
}

// --- The provider: the devices of the environment, removable while it runs.

struct TestProvider {
  GstDeviceProvider parent;
};
struct TestProviderClass {
  GstDeviceProviderClass parent;
};

G_DEFINE_TYPE(TestProvider, test_provider, GST_TYPE_DEVICE_PROVIDER)

GList* providerProbe(GstDeviceProvider*) {
  GList* devices = nullptr;
  for (gsize i = 0; i < scripts().size(); ++i)
    devices = g_list_append(devices, gst_object_ref_sink(makeDevice(i)));
  return devices;
}

gboolean providerStart(GstDeviceProvider* provider) {
  for (gsize i = 0; i < scripts().size(); ++i)
    gst_device_provider_device_add(provider, makeDevice(i));
  return TRUE;
}

void providerStop(GstDeviceProvider*) {}

void test_provider_class_init(TestProviderClass* klass) {
  auto* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = providerProbe;
  provider->start = providerStart;
  provider->stop = providerStop;
  gst_device_provider_class_set_static_metadata(
      provider, "iphone-screen test devices", "Video/Source",
      "Scripted capture devices for iphone-screen's tests", "iphone-screen tests");
}
void test_provider_init(TestProvider*) {}

gboolean pluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "iphonescreenreplaysrc", GST_RANK_NONE, replaySourceType()) &&
         gst_element_register(plugin, "iphonescreentestsrc", GST_RANK_NONE,
                              test_source_get_type()) &&
         gst_device_provider_register(plugin, "iphonescreentestprovider", GST_RANK_PRIMARY,
                                      test_provider_get_type());
}

}  // namespace
}  // namespace test_devices

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, iphonescreentest,
                  "iphone-screen's scripted test devices", test_devices::pluginInit, "1.0",
                  "Proprietary", "iphone-screen", "iphone-screen")
