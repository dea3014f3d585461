#include "platform/gstreamer/picture_crop.h"

#include <gst/video/video.h>

#include "platform/gstreamer/picture_finder.h"

namespace platform::gstreamer {
namespace {

// What the probe keeps between frames. On the streaming thread that feeds
// `crop`, one frame at a time.
struct Cropper {
  Cropper(GstElement* element, const GstCaps* converted)
      : crop(element), frameCaps(gst_caps_copy(converted)) {}
  Cropper(const Cropper&) = delete;
  Cropper& operator=(const Cropper&) = delete;

  GstElement* crop;         // held by the pipeline
  GstCaps* frameCaps;       // a reference: what the converter gives
  GstCaps* caps = nullptr;  // a reference: the frames' caps last seen
  GstVideoInfo info{};      // of `caps`
  bool known = false;       // `info` describes them
  bool asTheyAre = false;   // they go through the converter unconverted
  bool yuv = false;         // the finder can look at them
  PictureFinder finder;
  PictureRect cut{};  // what `crop` cuts away now (x, y: left, top; size: right, bottom)

  ~Cropper() {
    gst_caps_unref(frameCaps);
    if (caps != nullptr) gst_caps_unref(caps);
  }

  void see(GstCaps* current) {
    if (caps != nullptr) gst_caps_unref(caps);
    caps = gst_caps_ref(current);
    known = gst_video_info_from_caps(&info, caps);
    asTheyAre = known && gst_caps_is_subset(caps, frameCaps);
    const GstVideoFormatInfo* format = info.finfo;
    yuv =
        known && GST_VIDEO_FORMAT_INFO_IS_YUV(format) && !GST_VIDEO_FORMAT_INFO_IS_TILED(format) &&
        GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format) >= 3 &&
        GST_VIDEO_FORMAT_INFO_DEPTH(format, 0) == 8 && GST_VIDEO_FORMAT_INFO_DEPTH(format, 1) == 8;
  }

  // Sets `crop` to cut away the frame around `picture`.
  void cutTo(const PictureRect& picture) {
    const auto width = static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&info)),
               height = static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&info));
    const PictureRect away{picture.x, picture.y, width - picture.x - picture.width,
                           height - picture.y - picture.height};
    if (away == cut) return;
    cut = away;
    g_object_set(crop, "left", static_cast<gint>(away.x), "top", static_cast<gint>(away.y), "right",
                 static_cast<gint>(away.width), "bottom", static_cast<gint>(away.height), nullptr);
  }
};

FrameView viewOf(const GstVideoFrame& frame) {
  FrameView view;
  view.width = static_cast<std::size_t>(GST_VIDEO_FRAME_WIDTH(&frame));
  view.height = static_cast<std::size_t>(GST_VIDEO_FRAME_HEIGHT(&frame));
  view.luma = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, 0));
  view.lumaStep = static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0));
  view.lumaStride = static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_STRIDE(&frame, 0));
  view.cb = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, 1));
  view.cr = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, 2));
  view.chromaStep = static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 1));
  view.chromaStride = static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_STRIDE(&frame, 1));
  view.chromaShiftX = GST_VIDEO_FORMAT_INFO_W_SUB(frame.info.finfo, 1);
  view.chromaShiftY = GST_VIDEO_FORMAT_INFO_H_SUB(frame.info.finfo, 1);
  return view;
}

// Cb and Cr laid out alike, as the view says of both.
bool alike(const GstVideoFrame& frame) {
  return GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 1) == GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 2) &&
         GST_VIDEO_FRAME_COMP_STRIDE(&frame, 1) == GST_VIDEO_FRAME_COMP_STRIDE(&frame, 2);
}

GstPadProbeReturn frameEntering(GstPad* pad, GstPadProbeInfo* probe, gpointer data) {
  auto& cropper = *static_cast<Cropper*>(data);
  GstCaps* current = gst_pad_get_current_caps(pad);
  if (current == nullptr) return GST_PAD_PROBE_OK;
  if (current != cropper.caps) cropper.see(current);
  gst_caps_unref(current);
  if (!cropper.known) return GST_PAD_PROBE_OK;

  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(probe);
  const PictureRect whole{0, 0, static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&cropper.info)),
                          static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&cropper.info))};
  PictureRect picture = whole;
  GstVideoFrame frame;
  if (cropper.yuv && gst_video_frame_map(&frame, &cropper.info, buffer, GST_MAP_READ)) {
    if (alike(frame)) picture = cropper.finder.find(viewOf(frame));
    gst_video_frame_unmap(&frame);
  }
  if (!cropper.asTheyAre) {
    cropper.cutTo(picture);
    return GST_PAD_PROBE_OK;
  }
  cropper.cutTo(whole);
  if (picture == whole) return GST_PAD_PROBE_OK;
  // A new buffer over the same memory, if others hold this one.
  buffer = gst_buffer_make_writable(buffer);
  probe->data = buffer;
  GstVideoCropMeta* meta = gst_buffer_add_video_crop_meta(buffer);
  meta->x = static_cast<guint>(picture.x);
  meta->y = static_cast<guint>(picture.y);
  meta->width = static_cast<guint>(picture.width);
  meta->height = static_cast<guint>(picture.height);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void cropToPicture(GstElement* crop, const GstCaps* frameCaps) {
  GstPad* pad = gst_element_get_static_pad(crop, "sink");
  auto* cropper = new Cropper(crop, frameCaps);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, frameEntering, cropper,
                    [](gpointer data) { delete static_cast<Cropper*>(data); });
  gst_object_unref(pad);
}

}  // namespace platform::gstreamer
