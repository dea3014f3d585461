#include "platform/gstreamer/gst_capture.h"

#include <gst/video/gstvideodecoder.h>

#include "platform/gstreamer/capture_mode.h"
#include "platform/gstreamer/capture_objects.h"
#include "platform/gstreamer/device_watch.h"
#include "platform/gstreamer/gst_session.h"
#include "platform/gstreamer/picture_crop.h"
#include "platform/gstreamer/pipeline_error.h"

namespace platform::gstreamer {

std::string GstCaptureDevice::localizedName() const {
  gchar* name = gst_device_get_display_name(device);
  std::string text = name != nullptr ? name : "";
  g_free(name);
  return text;
}

namespace {

// The frames the program takes: NV12 in BT.709 video range, what the
// encoder's VUI and the PNG writer assume. A device that gives exactly that
// passes through without a conversion or a copy.
constexpr const char* frameCaps = "video/x-raw,format=NV12,colorimetry=bt709";

// The first error on `bus`, described; none if there is none.
std::string takeError(GstBus* bus) {
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  if (message == nullptr) return {};
  std::string text = describeError(message);
  gst_message_unref(message);
  return text;
}

// A decoder that fails on this many frames in a row (a second at 60 fps)
// fails the capture; fewer are dropped, as a glitch of a card's USB link
// gives. GStreamer's own default is never to fail, which would leave the
// program waiting for frames that never come, with no word to the parent.
constexpr int decodeErrorsInARow = 60;

// A decoder that decodebin adds (JPEG's, for a card's MJPEG). On a
// streaming thread.
void limitDecodeErrors(GstBin*, GstBin*, GstElement* element, gpointer) {
  if (GST_IS_VIDEO_DECODER(element))
    gst_video_decoder_set_max_errors(GST_VIDEO_DECODER(element), decodeErrorsInARow);
}

// Links a decoded pad of decodebin to the crop. On a streaming thread.
void linkDecoded(GstElement*, GstPad* pad, gpointer crop) {
  GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(crop), "sink");
  if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
  gst_object_unref(sink);
}

class GstreamerCapture final : public Capture {
 public:
  GstreamerCapture() : watch_(std::make_shared<DeviceWatch>()) {}

  // The property that lets screen-capture devices be offered: Linux offers
  // every capture device anyway, so it is taken and changes nothing.
  Status setPropertyData(std::uint32_t object, const PropertyAddress& address, std::uint32_t,
                         const void*, std::uint32_t dataSize, const void* data) override {
    if (object != systemObject || address.selector != allowScreenCaptureDevicesSelector ||
        address.scope != globalScope || address.element != mainElement || dataSize != 4 ||
        data == nullptr)
      return paramErr;
    return noErr;
  }

  // Linux asks no permission of a process to capture: a device the user
  // may not open says so when it is opened.
  AuthorizationStatus authorizationStatus(MediaType) override {
    return AuthorizationStatus::authorized;
  }
  void requestAccess(MediaType, std::function<void(bool)> completion) override { completion(true); }

  std::vector<std::shared_ptr<CaptureDevice>> discoverDevices(const std::vector<DeviceType>&,
                                                              MediaType, DevicePosition) override {
    std::vector<std::shared_ptr<CaptureDevice>> devices;
    for (GstDevice* device : watch_->offered())
      devices.push_back(std::make_shared<GstCaptureDevice>(device));
    return devices;
  }

  std::shared_ptr<CaptureDeviceInput> makeDeviceInput(const std::shared_ptr<CaptureDevice>& device,
                                                      std::string& error) override {
    auto offered = std::dynamic_pointer_cast<GstCaptureDevice>(device);
    if (offered == nullptr) {
      error = "The device is not a capture device.";
      return nullptr;
    }
    GstElement* pipeline = gst_pipeline_new("capture");
    GstElement* source = gst_device_create_element(offered->device, "device");
    // The device's mode is chosen here, on the source's side: which of a
    // card's modes comes out is then the program's choice, not whatever
    // negotiation settles on first.
    GstElement* mode = gst_element_factory_make("capsfilter", nullptr);
    // Decoding (MJPEG) and conversion happen only when the device's frames
    // need them: raw frames pass decodebin untouched, and the converter
    // passes NV12 BT.709 video range through as it is.
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    // A phone's picture between black bars is cut out before the converter,
    // so that only the picture is converted (picture_crop.h).
    GstElement* crop = gst_element_factory_make("videocrop", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    std::string missing;
    if (source == nullptr)
      missing = "The device's source element could not be made.";
    else if (mode == nullptr || decode == nullptr || convert == nullptr || sink == nullptr)
      missing =
          "GStreamer's capsfilter, decodebin, videoconvert or appsink element is missing "
          "(gstreamer1.0-plugins-base).";
    else if (crop == nullptr)
      missing = "GStreamer's videocrop element is missing (gstreamer1.0-plugins-good).";
    if (!missing.empty()) {
      for (GstElement* element : {source, mode, decode, crop, convert, sink})
        if (element != nullptr) gst_object_unref(gst_object_ref_sink(element));
      gst_object_unref(pipeline);
      error = missing;
      return nullptr;
    }

    GstCaps* offeredCaps = gst_device_get_caps(offered->device);
    if (GstCaps* chosen = chooseMode(offeredCaps)) {
      g_object_set(mode, "caps", chosen, nullptr);
      gst_caps_unref(chosen);
    }
    if (offeredCaps != nullptr) gst_caps_unref(offeredCaps);
    GstCaps* caps = gst_caps_from_string(frameCaps);
    cropToPicture(crop, caps);
    // Unsynchronised: a frame goes on as soon as it is there. The last
    // sample is not kept, so the sink holds no frame the program let go.
    g_object_set(sink, "caps", caps, "sync", FALSE, "enable-last-sample", FALSE, "max-buffers", 1u,
                 "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), source, mode, decode, crop, convert, sink, nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(linkDecoded), crop);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(limitDecodeErrors), nullptr);
    auto input = std::make_shared<GstDeviceInput>(offered, pipeline, source, sink);
    if (!gst_element_link_many(source, mode, decode, nullptr) ||
        !gst_element_link_many(crop, convert, sink, nullptr)) {
      error = "The device's source cannot be linked to the converter.";
      return nullptr;
    }
    // Ready: the device is open (or says why not), nothing flows yet.
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      GstBus* bus = gst_element_get_bus(pipeline);
      error = takeError(bus);
      gst_object_unref(bus);
      if (error.empty()) error = "The device could not be opened.";
      return nullptr;
    }
    return input;
  }

  std::shared_ptr<CaptureSession> makeSession() override { return gstreamer::makeSession(watch_); }
  std::shared_ptr<VideoDataOutput> makeVideoDataOutput() override {
    return std::make_shared<GstVideoDataOutput>();
  }

  void observeDisconnection(const std::shared_ptr<CaptureDevice>& device,
                            std::function<void()> handler) override {
    if (auto offered = std::dynamic_pointer_cast<GstCaptureDevice>(device))
      watch_->observe(offered->device, std::move(handler));
  }

  void observeRuntimeError(const std::shared_ptr<CaptureSession>& session,
                           std::function<void(const std::string&)> handler) override {
    gstreamer::observeRuntimeError(*session, std::move(handler));
  }

 private:
  const std::shared_ptr<DeviceWatch> watch_;
};

}  // namespace

std::shared_ptr<Capture> gstreamerCapture() {
  // Standard error carries the program's one report line and nothing else:
  // GLib's and GStreamer's own messages are dropped, and plugins are looked
  // over in this process rather than by a scanner program that would write
  // there.
  g_log_set_writer_func(
      [](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
      nullptr, nullptr);
  // Before gst_init, which already logs when GST_DEBUG asks for it. The
  // function, not the macro of the same name, which clang's -Wpedantic
  // refuses for comparing a function pointer with a void pointer.
  (gst_debug_remove_log_function)(gst_debug_log_default);
  gst_registry_fork_set_enabled(FALSE);
  gst_init(nullptr, nullptr);
  return std::make_shared<GstreamerCapture>();
}

}  // namespace platform::gstreamer
