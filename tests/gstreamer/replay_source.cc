#include "replay_source.h"

#include <fcntl.h>
#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_devices {
namespace {

struct ReplayState {
  std::string path;
  int width = 0, height = 0, fps = 60;
  int file = -1;
  gsize frameBytes = 0;
  guint64 frames = 0, next = 0;
};

struct ReplaySource {
  GstPushSrc parent;
  ReplayState* state;
};
struct ReplaySourceClass {
  GstPushSrcClass parent;
};

G_DEFINE_TYPE(ReplaySource, replay_source, GST_TYPE_PUSH_SRC)

ReplayState& stateOf(gpointer self) { return *reinterpret_cast<ReplaySource*>(self)->state; }

GstCaps* replayCaps(const ReplayState& state) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width", G_TYPE_INT,
                             state.width, "height", G_TYPE_INT, state.height, "framerate",
                             GST_TYPE_FRACTION, state.fps, 1, "colorimetry", G_TYPE_STRING, "bt709",
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

gboolean replayStart(GstBaseSrc* source) {
  auto& state = stateOf(source);
  state.file = ::open(state.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (state.file < 0 || ::fstat(state.file, &status) != 0) {
    GST_ELEMENT_ERROR(source, RESOURCE, OPEN_READ, ("Could not open %s", state.path.c_str()),
                      (nullptr));
    return FALSE;
  }
  const gsize width = static_cast<gsize>(state.width), height = static_cast<gsize>(state.height);
  state.frameBytes = width * height + (width + 1) / 2 * 2 * ((height + 1) / 2);
  state.frames = static_cast<guint64>(status.st_size) / state.frameBytes;
  state.next = 0;
  return state.frames > 0;
}

gboolean replayStop(GstBaseSrc* source) {
  auto& state = stateOf(source);
  if (state.file >= 0) ::close(state.file);
  state.file = -1;
  return TRUE;
}

GstCaps* replayGetCaps(GstBaseSrc* source, GstCaps* filter) {
  GstCaps* caps = replayCaps(stateOf(source));
  if (filter == nullptr) return caps;
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

// Times for the base class's wait on the clock: a live source's frame goes
// out at its time, not before.
void replayGetTimes(GstBaseSrc*, GstBuffer* buffer, GstClockTime* start, GstClockTime* end) {
  *start = GST_BUFFER_PTS(buffer);
  *end = *start + GST_BUFFER_DURATION(buffer);
}

GstFlowReturn replayCreate(GstPushSrc* source, GstBuffer** out) {
  auto& state = stateOf(source);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, state.frameBytes, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  const auto offset = static_cast<off_t>((state.next % state.frames) * state.frameBytes);
  const ssize_t got = ::pread(state.file, map.data, state.frameBytes, offset);
  gst_buffer_unmap(buffer, &map);
  if (got != static_cast<ssize_t>(state.frameBytes)) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(source, RESOURCE, READ, ("Could not read %s", state.path.c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
  // The file's rows are packed, not at GStreamer's default strides: the
  // layout travels with the buffer, as a capture device's does.
  const gsize width = static_cast<gsize>(state.width),
              lumaBytes = width * static_cast<gsize>(state.height);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0, lumaBytes};
  gint strides[GST_VIDEO_MAX_PLANES] = {state.width, static_cast<gint>((width + 1) / 2 * 2)};
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12,
                                 static_cast<guint>(state.width), static_cast<guint>(state.height),
                                 2, offsets, strides);
  const GstClockTime period = gst_util_uint64_scale_int(GST_SECOND, 1, state.fps);
  GST_BUFFER_PTS(buffer) = state.next * period;
  GST_BUFFER_DURATION(buffer) = period;
  ++state.next;
  *out = buffer;
  return GST_FLOW_OK;
}

void replayFinalize(GObject* object) {
  delete reinterpret_cast<ReplaySource*>(object)->state;
  G_OBJECT_CLASS(replay_source_parent_class)->finalize(object);
}

void replay_source_class_init(ReplaySourceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = replayFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Replayed NV12 frames", "Source/Video",
                                        "Raw NV12 frames from a file, looped, paced live",
                                        "iphone-screen tests");
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=NV12");
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = replayStart;
  base->stop = replayStop;
  base->get_caps = replayGetCaps;
  base->get_times = replayGetTimes;
  GST_PUSH_SRC_CLASS(klass)->create = replayCreate;
}

void replay_source_init(ReplaySource* self) {
  self->state = new ReplayState;
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

}  // namespace

GType replaySourceType() { return replay_source_get_type(); }

GstElement* makeReplaySource(const std::string& path, int width, int height, int fps) {
  auto* element = GST_ELEMENT(g_object_new(replaySourceType(), nullptr));
  auto& state = stateOf(element);
  state.path = path;
  state.width = width;
  state.height = height;
  state.fps = fps;
  return element;
}

}  // namespace test_devices
