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

// --- The device's element: a bin of the source (videotestsrc or the replay),
// the picture's bars, the device's format and JPEG encoding, built for the
// mode the program asks for as the device starts streaming.

struct SourceState {
  const DeviceScript* script = nullptr;
  GstDevice* device = nullptr;    // a reference
  GstPad* ghost = nullptr;        // owned by the bin
  GstElement* filter = nullptr;   // owned by the bin, once built: the frames' raw caps
  GstElement* picture = nullptr;  // owned by the bin, once built with a picture: its caps
  GstElement* pattern = nullptr;  // owned by the bin, once built: videotestsrc, if it is one
  Mode mode;                      // the mode streaming, once built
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

bool isJpeg(const Mode& mode) { return mode.format == "MJPEG"; }

// Raw frames of the mode's size; for MJPEG, the I420 frames that go to the
// encoder, in the full range and matrix that JFIF (and so the decoder) says.
GstCaps* rawCaps(const DeviceScript& script, const Mode& mode, int width, int height) {
  return gst_caps_new_simple(
      "video/x-raw", "format", G_TYPE_STRING, isJpeg(mode) ? "I420" : mode.format.c_str(), "width",
      G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, mode.fps, 1,
      "colorimetry", G_TYPE_STRING, isJpeg(mode) ? jfifColorimetry : script.colorimetry.c_str(),
      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

// What the device gives in a mode.
GstCaps* modeCaps(const DeviceScript& script, const Mode& mode) {
  if (isJpeg(mode))
    return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, mode.width, "height", G_TYPE_INT,
                               mode.height, "framerate", GST_TYPE_FRACTION, mode.fps, 1,
                               "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  return rawCaps(script, mode, mode.width, mode.height);
}

GstCaps* modesCaps(const DeviceScript& script, const std::vector<Mode>& modes) {
  GstCaps* caps = gst_caps_new_empty();
  for (const auto& mode : modes) gst_caps_append(caps, modeCaps(script, mode));
  return caps;
}

// The picture's own frames, before the scaler centres them in the frame,
// in the device's colorimetry (videotestsrc paints any range as video
// range: the converter after it makes a JPEG's full range).
GstCaps* pictureCaps(const DeviceScript& script, const Mode& mode, int width, int height) {
  return gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                             height, "framerate", GST_TYPE_FRACTION, mode.fps, 1,
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "colorimetry",
                             G_TYPE_STRING, script.colorimetry.c_str(), nullptr);
}

// The picture inside the frame: the frame itself unless the script says.
std::pair<int, int> pictureSize(const DeviceScript& script, const Mode& mode) {
  if (script.pictureWidth > 0) return {script.pictureWidth, script.pictureHeight};
  return {mode.width, mode.height};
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
GstPadProbeReturn frameLeaving(GstPad*, GstPadProbeInfo* info, gpointer self) {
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
  if ((script.corruptAfter >= 0 && number >= script.corruptAfter) ||
      (script.corruptEvery > 0 && number % script.corruptEvery == script.corruptEvery - 1)) {
    // A JPEG's start and end markers with no image between them, at the
    // frame's time: the decoder takes it as a frame, and fails on it.
    GstBuffer* frame = GST_PAD_PROBE_INFO_BUFFER(info);
    constexpr gsize bytes = 4096;
    GstBuffer* garbage = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(garbage, 0, 0x5A, bytes);
    const guint8 start[] = {0xFF, 0xD8}, end[] = {0xFF, 0xD9};
    gst_buffer_fill(garbage, 0, start, sizeof start);
    gst_buffer_fill(garbage, bytes - sizeof end, end, sizeof end);
    GST_BUFFER_PTS(garbage) = GST_BUFFER_PTS(frame);
    GST_BUFFER_DURATION(garbage) = GST_BUFFER_DURATION(frame);
    gst_buffer_unref(frame);
    info->data = garbage;
  }
  if (script.resizeAt && number + 1 == *script.resizeAt && state.filter != nullptr) {
    // The source takes the new size for its next frame.
    GstCaps* caps = rawCaps(script, state.mode, script.newWidth, script.newHeight);
    g_object_set(state.filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  if (state.pattern != nullptr && (number + 1 == script.blackFrom || number + 1 == script.blackTo))
    gst_util_set_object_arg(G_OBJECT(state.pattern), "pattern",
                            number + 1 == script.blackFrom ? "black" : script.pattern.c_str());
  if (script.turnAt && number + 1 == *script.turnAt && state.picture != nullptr) {
    // The scaler fits the turned picture into the frame, with new bars.
    const auto [width, height] = pictureSize(script, state.mode);
    GstCaps* caps = pictureCaps(script, state.mode, height, width);
    g_object_set(state.picture, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  if (state.log != nullptr) {
    std::fprintf(state.log, "%ld %lld\n", number, static_cast<long long>(monotonicNanoseconds()));
    std::fflush(state.log);
  }
  return GST_PAD_PROBE_OK;
}

GstElement* make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) g_error("iphone-screen test device: no %s element", factory);
  return element;
}

// The mode the program asks for: the first real mode its caps allow, or the
// first real mode when it asks for one the device does not have (which then
// fails to negotiate, as such a device's frames do).
Mode askedMode(SourceState& state) {
  const auto modes = state.script->realModes();
  GstCaps* all = modesCaps(*state.script, modes);
  GstCaps* asked = gst_pad_peer_query_caps(state.ghost, all);
  gst_caps_unref(all);
  Mode chosen = modes.front();
  for (const auto& mode : modes) {
    GstCaps* caps = modeCaps(*state.script, mode);
    const bool allowed = asked == nullptr || gst_caps_can_intersect(caps, asked);
    gst_caps_unref(caps);
    if (allowed) {
      chosen = mode;
      break;
    }
  }
  if (asked != nullptr) gst_caps_unref(asked);
  return chosen;
}

// Builds the bin's elements for `mode` and points the ghost pad at them.
void build(GstElement* bin, SourceState& state, const Mode& mode) {
  const DeviceScript& script = *state.script;
  state.mode = mode;
  state.filter = make("capsfilter");
  const auto [pictureWidth, pictureHeight] = pictureSize(script, mode);
  GstElement* last;
  if (!script.replay.empty()) {
    // The replay gives the mode's frames as they are: the filter only holds them.
    GstCaps* caps = modeCaps(script, mode);
    GstElement* source =
        makeReplaySource(script.replay, pictureWidth, pictureHeight, caps, mode.fps);
    g_object_set(state.filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(bin), source, state.filter, nullptr);
    gst_element_link(source, state.filter);
    last = state.filter;
  } else {
    GstElement* source = state.pattern = make("videotestsrc");
    g_object_set(source, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pattern", script.pattern.c_str());
    GstCaps* frame = rawCaps(script, mode, mode.width, mode.height);
    g_object_set(state.filter, "caps", frame, nullptr);
    gst_caps_unref(frame);
    gst_bin_add(GST_BIN(bin), source);
    GstElement* before = source;
    if (script.pictureWidth > 0 || isJpeg(mode)) {
      // The picture at its own size, then scaled into the frame with black
      // bars where the shapes differ (videoscale keeps the picture's shape).
      GstElement* picture = state.picture = make("capsfilter");
      GstCaps* caps = pictureCaps(script, mode, pictureWidth, pictureHeight);
      g_object_set(picture, "caps", caps, nullptr);
      gst_caps_unref(caps);
      GstElement* scale = make("videoscale");
      GstElement* convert = make("videoconvert");
      gst_bin_add_many(GST_BIN(bin), picture, scale, convert, nullptr);
      gst_element_link_many(source, picture, scale, convert, nullptr);
      before = convert;
    }
    gst_bin_add(GST_BIN(bin), state.filter);
    gst_element_link(before, state.filter);
    last = state.filter;
    if (isJpeg(mode)) {
      GstElement* encode = make("jpegenc");
      gst_bin_add(GST_BIN(bin), encode);
      gst_element_link(state.filter, encode);
      last = encode;
    }
  }
  GstPad* pad = gst_element_get_static_pad(last, "src");
  gst_ghost_pad_set_target(GST_GHOST_PAD(state.ghost), pad);
  gst_object_unref(pad);
  if (!script.modeLog.empty()) {
    if (std::FILE* log = std::fopen(script.modeLog.c_str(), "w")) {
      std::fprintf(log, "%s %dx%d@%d\n", mode.format.c_str(), mode.width, mode.height, mode.fps);
      std::fclose(log);
    }
  }
}

GstStateChangeReturn sourceChangeState(GstElement* element, GstStateChange transition) {
  auto& state = stateOf(element);
  const DeviceScript& script = *state.script;
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    if (script.openError) {
      if (script.systemError.empty())
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE, ("%s", script.openError->c_str()),
                          (nullptr));
      else
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE, ("%s", script.openError->c_str()),
                          ("system error: %s", script.systemError.c_str()));
      return GST_STATE_CHANGE_FAILURE;
    }
    if (script.removeOnOpen) {
      {
        std::lock_guard lock(state.mutex);
        state.silent = true;
      }
      removeDevice(state.device);
    }
  }
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    if (script.startError) {
      GST_ELEMENT_ERROR(element, RESOURCE, FAILED, ("%s", script.startError->c_str()), (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    // Its mode is settled as it starts, as a V4L2 device's is.
    if (state.filter == nullptr) build(element, state, askedMode(state));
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
  GstCaps* caps = gst_caps_from_string("video/x-raw; image/jpeg");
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
  state.ghost = gst_ghost_pad_new_no_target("src", GST_PAD_SRC);
  gst_pad_add_probe(state.ghost, GST_PAD_PROBE_TYPE_BUFFER, frameLeaving, bin, nullptr);
  gst_element_add_pad(bin, state.ghost);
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
  // What it offers: the modes it gives, and those it only claims.
  auto offered = script.realModes();
  offered.insert(offered.end(), script.falseModes.begin(), script.falseModes.end());
  GstCaps* caps = modesCaps(script, offered);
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
