#include "platform/gstreamer/frame_wrap.h"

#include <gst/video/video.h>

namespace platform::gstreamer {
namespace {

constexpr std::int32_t nanoseconds = 1'000'000'000;

// A sample whose buffer is mapped for reading, for as long as it lives.
struct MappedSample {
  GstSample* sample = nullptr;
  GstVideoFrame frame{};
  bool mapped = false;

  explicit MappedSample(GstSample* taken) : sample(taken) {}
  MappedSample(const MappedSample&) = delete;
  MappedSample& operator=(const MappedSample&) = delete;
  ~MappedSample() {
    if (mapped) gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
  }
};

// The buffer's running time: the pipeline's clock since it started playing,
// in the stream's own timeline.
MediaTime presentationTime(GstSample* sample, GstBuffer* buffer) {
  const GstSegment* segment = gst_sample_get_segment(sample);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (segment == nullptr || !GST_CLOCK_TIME_IS_VALID(pts)) return MediaTime::invalid();
  const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
  if (!GST_CLOCK_TIME_IS_VALID(running)) return MediaTime::invalid();
  return MediaTime{static_cast<std::int64_t>(running), nanoseconds};
}

// The part of the frame that a crop meta keeps, widened to even x and y so
// that the chroma plane's pairs and rows start there too; the whole frame
// without one.
struct Part {
  std::size_t x = 0, y = 0, width, height;
};
Part partOf(GstBuffer* buffer, std::size_t width, std::size_t height) {
  const GstVideoCropMeta* crop = gst_buffer_get_video_crop_meta(buffer);
  if (crop == nullptr || crop->width == 0 || crop->height == 0 || crop->x + crop->width > width ||
      crop->y + crop->height > height)
    return {0, 0, width, height};
  const std::size_t x = crop->x & ~1u, y = crop->y & ~1u;
  return {x, y, crop->x + crop->width - x, crop->y + crop->height - y};
}

}  // namespace

std::shared_ptr<SampleBuffer> wrapSample(GstSample* sample) {
  auto frame = std::make_shared<SampleBuffer>();
  auto mapped = std::make_shared<MappedSample>(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  GstVideoInfo info;
  if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12)
    return frame;
  frame->presentationTime = presentationTime(sample, buffer);
  mapped->mapped = gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ);
  if (!mapped->mapped) return frame;

  const GstVideoFrame& video = mapped->frame;
  ImageBuffer::Planes planes{};
  for (int plane = 0; plane < 2; ++plane) {
    planes.data[plane] =
        static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, plane));
    planes.bytesPerRow[plane] =
        static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, plane));
  }
  const Part picture = partOf(buffer, static_cast<std::size_t>(GST_VIDEO_FRAME_WIDTH(&video)),
                              static_cast<std::size_t>(GST_VIDEO_FRAME_HEIGHT(&video)));
  planes.data[0] += picture.y * planes.bytesPerRow[0] + picture.x;
  planes.data[1] += picture.y / 2 * planes.bytesPerRow[1] + picture.x;
  // The pipeline converts every device to BT.709 video range before here.
  frame->imageBuffer = std::make_shared<const ImageBuffer>(
      picture.width, picture.height, ColourMatrix::bt709, planes, std::move(mapped));
  return frame;
}

}  // namespace platform::gstreamer
