/*
 * Implements a live GStreamer push source that replays raw NV12 frames from a file in a loop.
 * makeReplaySource fills the state before the element starts; replayStart then opens the file,
 * counts its whole frames and chooses between reading them as they are and having makeFrames
 * convert them all beforehand. replayCreate hands out one buffer per call, timed by a running
 * frame number. Stopping closes the file and drops the converted frames, while the caps and the
 * state last until replayFinalize.
 */
#include "replay_source.h"

#include <fcntl.h>
#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace test_devices {
namespace {

struct ReplayState {
  std::string path;
  int width = 0, height = 0, fps = 60;
  GstCaps* caps = nullptr;  // a reference: what the source gives
  int file = -1;
  gsize frameBytes = 0;
  // `next` is not wrapped at the end of the file: it goes on rising so that times do too, and is
  // reduced by a modulo where a frame is picked.
  guint64 frames = 0, next = 0;
  // Whether the file's frames go out as they are; if not, each made once.
  bool direct = true;
  std::vector<GstBuffer*> made;  // references
};

// GObject allocates the instance without running C++ constructors, so the members that need them
// live behind a pointer, created in replay_source_init and deleted in replayFinalize.
struct ReplaySource {
  GstPushSrc parent;
  ReplayState* state;
};
struct ReplaySourceClass {
  GstPushSrcClass parent;
};

G_DEFINE_TYPE(ReplaySource, replay_source, GST_TYPE_PUSH_SRC)

ReplayState& stateOf(gpointer self) { return *reinterpret_cast<ReplaySource*>(self)->state; }

GstCaps* fileCaps(const ReplayState& state) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width", G_TYPE_INT,
                             state.width, "height", G_TYPE_INT, state.height, "framerate",
                             GST_TYPE_FRACTION, state.fps, 1, "colorimetry", G_TYPE_STRING, "bt709",
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

// Frame `index` of the file, in a new buffer whose layout (the file's rows
// are packed, not at GStreamer's default strides) travels with it, as a
// capture device's does. None if it cannot be read.
GstBuffer* readFrame(const ReplayState& state, guint64 index) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, state.frameBytes, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  // The modulo makes the loop: with 3 frames in the file, index 7 reads frame 1.
  const auto offset = static_cast<off_t>((index % state.frames) * state.frameBytes);
  const ssize_t got = ::pread(state.file, map.data, state.frameBytes, offset);
  gst_buffer_unmap(buffer, &map);
  // A short read counts as a failure too, and the buffer is released here because the caller gets
  // no pointer to it.
  if (got != static_cast<ssize_t>(state.frameBytes)) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  const gsize width = static_cast<gsize>(state.width),
              lumaBytes = width * static_cast<gsize>(state.height);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0, lumaBytes};
  // The chroma plane holds interleaved pairs at half width, so its rows are the width rounded up
  // to even: 5 gives 6, 320 stays 320.
  gint strides[GST_VIDEO_MAX_PLANES] = {state.width, static_cast<gint>((width + 1) / 2 * 2)};
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12,
                                 static_cast<guint>(state.width), static_cast<guint>(state.height),
                                 2, offsets, strides);
  return buffer;
}

// Clearing the list after dropping the references makes a repeated call harmless: stopping and
// finalizing both come here.
void forgetMade(ReplayState& state) {
  for (GstBuffer* buffer : state.made) gst_buffer_unref(buffer);
  state.made.clear();
}

// Every frame of the file in the source's caps, made with GStreamer's own
// converter, scaler (which centres a picture of another shape between black
// bars) and encoder.
bool makeFrames(GstBaseSrc* source, ReplayState& state) {
  GstCaps* from = fileCaps(state);
  // JPEG frames are made from full-range pixels, as JFIF says they are.
  GstCaps* jpeg = nullptr;
  // Borrowed from state.caps, so it isn't freed here.
  const GstStructure* wanted = gst_caps_get_structure(state.caps, 0);
  if (gst_structure_has_name(wanted, "image/jpeg")) {
    int width = 0, height = 0;
    gst_structure_get_int(wanted, "width", &width);
    gst_structure_get_int(wanted, "height", &height);
    jpeg = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                               width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                               state.fps, 1, "colorimetry", G_TYPE_STRING, jfifColorimetry,
                               "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  }
  bool made = true;
  for (guint64 index = 0; index < state.frames && made; ++index) {
    GstBuffer* frame = readFrame(state, index);
    if (frame == nullptr) {
      made = false;
      break;
    }
    // The sample takes its own references to the frame and the caps, so this function's reference
    // to the frame can go at once.
    GstSample* sample = gst_sample_new(frame, from, nullptr, nullptr);
    gst_buffer_unref(frame);
    GError* error = nullptr;
    if (jpeg != nullptr) {
      // The JPEG encoder takes its pixels as they come: converted first.
      GstSample* raw = gst_video_convert_sample(sample, jpeg, 30 * GST_SECOND, &error);
      gst_sample_unref(sample);
      sample = raw;
    }
    // If the first conversion failed, `sample` is null and this one is skipped; `error` still
    // holds the first reason, and both failures share the report below.
    GstSample* converted =
        sample != nullptr ? gst_video_convert_sample(sample, state.caps, 30 * GST_SECOND, &error)
                          : nullptr;
    if (sample != nullptr) gst_sample_unref(sample);
    if (converted == nullptr) {
      GST_ELEMENT_ERROR(source, STREAM, FAILED,
                        ("Could not make the frames of %s: %s", state.path.c_str(),
                         error != nullptr ? error->message : "no reason"),
                        (nullptr));
      g_clear_error(&error);
      made = false;
      break;
    }
    // The sample only lends its buffer, so a reference must be taken before the sample is
    // released.
    state.made.push_back(gst_buffer_ref(gst_sample_get_buffer(converted)));
    gst_sample_unref(converted);
  }
  gst_caps_unref(from);
  if (jpeg != nullptr) gst_caps_unref(jpeg);
  // A failure part of the way through drops the frames already made, so `made` holds either the
  // whole file or nothing.
  if (!made) forgetMade(state);
  return made;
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
  // A full luma plane, then chroma rows of even width at half the height, both rounded up: 320x240
  // gives 76800 + 320 * 120 = 115200 bytes, and 5x3 gives 15 + 6 * 2 = 27.
  state.frameBytes = width * height + (width + 1) / 2 * 2 * ((height + 1) / 2);
  // The division leaves out an incomplete frame at the end of the file.
  state.frames = static_cast<guint64>(status.st_size) / state.frameBytes;
  state.next = 0;
  // The count is a divisor in readFrame, so a file without one whole frame must not get further.
  if (state.frames == 0) return FALSE;
  GstCaps* file = fileCaps(state);
  // Frames go out unconverted only if the file's caps, with their size, rate and colorimetry, lie
  // wholly within the wanted ones.
  state.direct = gst_caps_is_subset(file, state.caps);
  gst_caps_unref(file);
  return state.direct || makeFrames(source, state);
}

gboolean replayStop(GstBaseSrc* source) {
  auto& state = stateOf(source);
  if (state.file >= 0) ::close(state.file);
  state.file = -1;
  forgetMade(state);
  return TRUE;
}

GstCaps* replayGetCaps(GstBaseSrc* source, GstCaps* filter) {
  GstCaps* caps = gst_caps_copy(stateOf(source).caps);
  if (filter == nullptr) return caps;
  // Taking the filter first keeps its order of preference; the result is a new reference that
  // belongs to the caller.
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
  GstBuffer* buffer;
  // When not direct, a successful start has left at least one frame in `made`, so the modulo below
  // never divides by zero.
  if (state.direct) {
    buffer = readFrame(state, state.next);
    if (buffer == nullptr) {
      GST_ELEMENT_ERROR(source, RESOURCE, READ, ("Could not read %s", state.path.c_str()),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
  } else {
    // A new buffer over the same memory: its time is its own, its pixels shared.
    buffer = gst_buffer_copy(state.made[state.next % state.made.size()]);
  }
  // Whole nanoseconds, rounded down: at 60 frames a second the period is 16666666, so frame 60 is
  // stamped 999999960.
  const GstClockTime period = gst_util_uint64_scale_int(GST_SECOND, 1, state.fps);
  GST_BUFFER_PTS(buffer) = state.next * period;
  GST_BUFFER_DURATION(buffer) = period;
  ++state.next;
  *out = buffer;
  return GST_FLOW_OK;
}

void replayFinalize(GObject* object) {
  auto* state = reinterpret_cast<ReplaySource*>(object)->state;
  forgetMade(*state);
  // Null if the element was created by its type alone and makeReplaySource never set the caps.
  if (state->caps != nullptr) gst_caps_unref(state->caps);
  delete state;
  // The parent's finalize must still run, and comes last because it tears down the instance
  // itself.
  G_OBJECT_CLASS(replay_source_parent_class)->finalize(object);
}

void replay_source_class_init(ReplaySourceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = replayFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Replayed NV12 frames", "Source/Video",
                                        "Raw NV12 frames from a file, looped, paced live",
                                        "iphone-screen tests");
  // The template is deliberately broad; replayGetCaps narrows it to the caps of the individual
  // element.
  GstCaps* caps = gst_caps_from_string("video/x-raw; image/jpeg");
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
  // Being live makes the base class wait for the times from replayGetTimes, which paces the
  // frames; those are clock times, hence the time format.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

}  // namespace

GType replaySourceType() { return replay_source_get_type(); }

// The size and `fps` must be positive, since both end up in divisors. The caps are copied, so the
// caller keeps its own reference. The element comes back with a floating reference, which a bin
// takes over when the element is added.
GstElement* makeReplaySource(const std::string& path, int width, int height, const GstCaps* caps,
                             int fps) {
  auto* element = GST_ELEMENT(g_object_new(replaySourceType(), nullptr));
  auto& state = stateOf(element);
  state.path = path;
  state.width = width;
  state.height = height;
  state.caps = gst_caps_copy(caps);
  state.fps = fps;
  return element;
}

}  // namespace test_devices
