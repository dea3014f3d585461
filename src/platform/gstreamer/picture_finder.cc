#include "platform/gstreamer/picture_finder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace platform::gstreamer {
namespace {

// Rows and columns looked at, spread evenly over the frame: enough that a
// picture's content crosses several, few enough that a frame costs tens of
// microseconds, not a pass over its pixels.
constexpr std::size_t lines = 16;

// Black is the bars' own level, as the frame's corners show it: 16 (video
// range) from most devices, about 30 from a card that puts video-range
// pixels in its JPEGs, which are read as full range. Corners brighter than
// `darkestBars` are content, and black is 16 then. A pixel within
// `blackSpread` of that level, with neutral chroma (so that a dark blue, Y'
// near 32, is not black), is black: JPEG's noise in flat black stays
// within it, a dark grey surface of a dark app (Y' about 40) does not.
constexpr int videoBlack = 16;
constexpr int darkestBars = 48;
constexpr int blackSpread = 10;
constexpr int neutralChroma = 16;

// Candidates within this many pixels on every side are the same picture: a
// JPEG block's ringing moves an edge by a few pixels from frame to frame.
constexpr std::size_t sameWithin = 8;

// A margin this small is no bar: the content reaches that edge.
constexpr std::size_t touching = 1;

// A frame's margins must differ by this factor before one pair is called
// bars and the other content: like margins all round are a dark screen.
constexpr std::size_t clearly = 4;

struct Frame {
  const FrameView& view;
  std::size_t width, height;
  int blackLuma = videoBlack + blackSpread;

  int luma(std::size_t x, std::size_t y) const {
    return view.luma[y * view.lumaStride + x * view.lumaStep];
  }
  bool black(std::size_t x, std::size_t y) const {
    if (luma(x, y) > blackLuma) return false;
    const std::size_t at =
        (y >> view.chromaShiftY) * view.chromaStride + (x >> view.chromaShiftX) * view.chromaStep;
    return std::abs(view.cb[at] - 128) <= neutralChroma &&
           std::abs(view.cr[at] - 128) <= neutralChroma;
  }
};

// The black pixels before the content from either end of a line of `length`
// pixels, `isBlack(i)` telling pixel i; none for a black line.
template <typename IsBlack>
std::optional<std::pair<std::size_t, std::size_t>> margins(std::size_t length, IsBlack isBlack) {
  std::size_t first = 0;
  while (first < length && isBlack(first)) ++first;
  if (first == length) return std::nullopt;
  std::size_t last = length - 1;
  while (last > first && isBlack(last)) --last;
  return std::pair{first, length - 1 - last};
}

// The narrowest margins on each side over the sampled lines: the content
// nearest each edge. None when every sampled line is black.
struct Margins {
  std::size_t before, after;
  std::size_t least() const { return std::min(before, after); }
};
// Over `lines` lines sampled evenly across `across`, each `length` long;
// black(at, i) says whether pixel i of the line at `at` is black.
template <typename Black>
std::optional<Margins> narrowestMargins(std::size_t across, std::size_t length, Black black) {
  std::optional<Margins> found;
  for (std::size_t k = 0; k < lines; ++k) {
    const std::size_t at = (2 * k + 1) * across / (2 * lines);
    const auto line = margins(length, [&](std::size_t i) { return black(at, i); });
    if (!line) continue;
    if (!found) found = Margins{line->first, line->second};
    found->before = std::min(found->before, line->first);
    found->after = std::min(found->after, line->second);
  }
  return found;
}
// Left and right, over sampled rows; top and bottom, over sampled columns.
std::optional<Margins> sideMargins(const Frame& frame) {
  return narrowestMargins(frame.height, frame.width,
                          [&](std::size_t y, std::size_t x) { return frame.black(x, y); });
}
std::optional<Margins> endMargins(const Frame& frame) {
  return narrowestMargins(frame.width, frame.height,
                          [&](std::size_t x, std::size_t y) { return frame.black(x, y); });
}

bool portrait(const PictureRect& rect) { return rect.height > rect.width; }

bool near(std::size_t a, std::size_t b) { return (a > b ? a - b : b - a) <= sameWithin; }
bool same(const PictureRect& a, const PictureRect& b) {
  return near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height);
}

}  // namespace

namespace {

// What a frame shows: the picture it tells (none when it cannot tell), and
// the box its sampled content lies in (none for a black frame).
struct Look {
  std::optional<PictureRect> picture, content;
};

Look lookAt(const FrameView& view) {
  const std::size_t width = view.width, height = view.height;
  if (width == 0 || height == 0) return {};
  Frame frame{view, width, height};
  const std::size_t right = width > 2 ? width - 2 : 0, bottom = height > 2 ? height - 2 : 0;
  const int corners =
      std::max({frame.luma(std::min<std::size_t>(1, right), std::min<std::size_t>(1, bottom)),
                frame.luma(right, std::min<std::size_t>(1, bottom)),
                frame.luma(std::min<std::size_t>(1, right), bottom), frame.luma(right, bottom)});
  frame.blackLuma =
      (corners <= darkestBars ? std::max(corners, videoBlack) : videoBlack) + blackSpread;
  const auto sides = sideMargins(frame);
  const auto ends = endMargins(frame);
  if (!sides || !ends) return {};
  Look look;
  look.content = PictureRect{sides->before, ends->before, width - sides->before - sides->after,
                             height - ends->before - ends->after};
  const std::size_t bar = sides->least(), band = ends->least();
  if (bar <= touching && band <= touching) {
    look.picture = PictureRect{0, 0, width, height};
  } else if (clearly * band * width < bar * height) {
    // The margins compared as fractions of the frame's width and height:
    // bars left and right, the picture the frame's full height, centred.
    const std::size_t x = bar & ~std::size_t{1};
    if (2 * x < width) look.picture = PictureRect{x, 0, width - 2 * x, height};
  } else if (clearly * bar * height < band * width) {
    const std::size_t y = band & ~std::size_t{1};
    if (2 * y < height) look.picture = PictureRect{0, y, width, height - 2 * y};
  }
  return look;
}

// Whether `content` reaches out of `rect` on any side, by more than noise.
bool spills(const PictureRect& content, const PictureRect& rect) {
  return content.x + sameWithin < rect.x || content.y + sameWithin < rect.y ||
         content.x + content.width > rect.x + rect.width + sameWithin ||
         content.y + content.height > rect.y + rect.height + sameWithin;
}

}  // namespace

FrameView nv12View(const ImageBuffer::Planes& planes, std::size_t width, std::size_t height) {
  FrameView view;
  view.width = width;
  view.height = height;
  view.luma = planes.data[0];
  view.lumaStride = planes.bytesPerRow[0];
  // Cb and Cr interleaved, one pair for each two by two pixels.
  view.cb = planes.data[1];
  view.cr = planes.data[1] + 1;
  view.chromaStride = planes.bytesPerRow[1];
  return view;
}

std::optional<PictureRect> pictureIn(const FrameView& frame) { return lookAt(frame).picture; }

PictureRect PictureFinder::find(const FrameView& frame) {
  const std::size_t width = frame.width, height = frame.height;
  if (width != width_ || height != height_) {
    *this = PictureFinder{};
    width_ = width;
    height_ = height;
  }
  const PictureRect whole{0, 0, width, height};
  const auto look = lookAt(frame);
  if (!taken_) {
    taken_ = look.picture;
    return taken_.value_or(whole);
  }
  if (!look.picture) return *taken_;  // no evidence either way
  // A real change shows content where the bars were: the picture grew, or
  // turned. A picture that filled the frame has no bars to show it in, so
  // there the turn alone tells (and a dark app shaped like a turned phone
  // is taken for one).
  const bool real = spills(*look.content, *taken_) ||
                    (*taken_ == whole && portrait(*look.picture) != portrait(whole));
  if (same(*look.picture, *taken_) || !real) {
    coming_.reset();
    return *taken_;
  }
  seen_ = coming_ && same(*look.picture, *coming_) ? seen_ + 1 : 1;
  coming_ = look.picture;
  if (seen_ >= stableFrames) {
    taken_ = look.picture;
    coming_.reset();
  }
  return *taken_;
}

}  // namespace platform::gstreamer
