// Finding a phone's picture between the black bars of a capture card's
// frame, on small frames painted for each case.

#include "platform/gstreamer/picture_finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

namespace platform::gstreamer {
namespace {

// A block of one colour in a frame.
struct Block {
  std::size_t x, y, width, height;
  std::uint8_t luma = 200, cb = 128, cr = 128;
};

// A frame of `background` (black, video range, unless given) with the
// blocks painted over it in order.
std::shared_ptr<ImageBuffer> paint(std::size_t width, std::size_t height,
                                   const std::vector<Block>& blocks, std::uint8_t background = 16) {
  auto image = std::make_shared<ImageBuffer>(width, height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < image->bytesPerRow(0); ++x)
      image->mutablePlane(0)[y * image->bytesPerRow(0) + x] = background;
  for (std::size_t y = 0; y < image->rows(1); ++y)
    for (std::size_t x = 0; x < image->bytesPerRow(1); ++x)
      image->mutablePlane(1)[y * image->bytesPerRow(1) + x] = 128;
  for (const auto& block : blocks) {
    for (std::size_t y = block.y; y < block.y + block.height; ++y)
      for (std::size_t x = block.x; x < block.x + block.width; ++x) {
        image->mutablePlane(0)[y * image->bytesPerRow(0) + x] = block.luma;
        std::uint8_t* pair = image->mutablePlane(1) + y / 2 * image->bytesPerRow(1) + x / 2 * 2;
        pair[0] = block.cb;
        pair[1] = block.cr;
      }
  }
  return image;
}

ImageBuffer::Planes planesOf(const ImageBuffer& image) {
  return {{image.plane(0), image.plane(1)}, {image.bytesPerRow(0), image.bytesPerRow(1)}};
}

FrameView viewOf(const ImageBuffer& image) {
  return nv12View(planesOf(image), image.width(), image.height());
}

std::optional<PictureRect> seen(const ImageBuffer& image) { return pictureIn(viewOf(image)); }

PictureRect found(PictureFinder& finder, const ImageBuffer& image) {
  return finder.find(viewOf(image));
}

// Luma and chroma noise of ±`spread` over the whole frame, as a card's
// compression leaves on black.
void addNoise(ImageBuffer& image, int spread, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-spread, spread);
  for (int plane = 0; plane < 2; ++plane)
    for (std::size_t y = 0; y < image.rows(plane); ++y)
      for (std::size_t x = 0; x < image.width(); ++x) {
        std::uint8_t& pixel = image.mutablePlane(plane)[y * image.bytesPerRow(plane) + x];
        pixel = static_cast<std::uint8_t>(std::clamp(pixel + noise(random), 0, 255));
      }
}

// A 192x108 card frame (1920x1080 scaled down by ten) and the shapes a phone
// takes in it: portrait, 50 wide in the middle (71 black columns each side);
// landscape, 88 high (10 black rows above and below).
constexpr std::size_t W = 192, H = 108;
const Block portraitPhone{71, 0, 50, 108};
const Block landscapePhone{0, 10, 192, 88};
const PictureRect portraitPicture{70, 0, 52, 108};
const PictureRect landscapePicture{0, 10, 192, 88};
const PictureRect wholeFrame{0, 0, W, H};

TEST(PictureIn, FindsThePictureBetweenBlackBarsOrSaysItCannotTell) {
  struct Case {
    const char* what;
    std::shared_ptr<ImageBuffer> frame;
    std::optional<PictureRect> expected;
  };
  auto noisy = paint(W, H, {portraitPhone});
  addNoise(*noisy, 4, 1);
  const Case cases[] = {
      {"pillarbox: a portrait phone", paint(W, H, {portraitPhone}), portraitPicture},
      {"letterbox: a landscape phone", paint(W, H, {landscapePhone}), landscapePicture},
      {"a picture that fills the frame", paint(W, H, {{0, 0, W, H}}), wholeFrame},
      {"a black frame", paint(W, H, {}), std::nullopt},
      // Its content stays away from every edge by like amounts: bars or a
      // dark screen, one frame cannot tell.
      {"a dark app: content in the middle of the phone only", paint(W, H, {{81, 24, 30, 60}}),
       std::nullopt},
      {"a portrait phone playing a video: a band in the middle of it",
       paint(W, H, {{71, 40, 50, 28}}), std::nullopt},
      // Content reaching the frame's top and bottom, bars at the sides: a
      // narrower picture (the finder does not take it for a smaller one).
      {"a dark app whose sides are black", paint(W, H, {{81, 0, 30, 108}}),
       PictureRect{80, 0, 32, 108}},
      {"noise in black bars is still black", noisy, portraitPicture},
      {"something in a bar makes it no bar", paint(W, H, {portraitPhone, {0, 50, 3, 8}}),
       wholeFrame},
      {"a grey border is no bar", paint(W, H, {portraitPhone}, 60), wholeFrame},
      {"bars at a card's full-range black (30)", paint(W, H, {portraitPhone}, 30), portraitPicture},
      // Dark blue is as dark as black in luma (32), not in chroma.
      {"a dark blue picture", paint(W, H, {{71, 0, 50, 108, 32, 240, 118}}), portraitPicture},
      {"a dark grey picture (40)", paint(W, H, {{71, 0, 50, 108, 40}}), portraitPicture},
      // The first pixel of the picture is column 71: the rectangle starts at
      // the even column before it, and keeps the bars' symmetry.
      {"an odd bar: one column of it comes along", paint(W, H, {{71, 0, 50, 108}}),
       portraitPicture},
      {"an even bar", paint(W, H, {{70, 0, 52, 108}}), PictureRect{70, 0, 52, 108}},
      {"an odd frame width", paint(191, 107, {{70, 0, 51, 107}}), PictureRect{70, 0, 51, 107}},
      {"an odd band above and below", paint(W, H, {{0, 11, 192, 86}}), PictureRect{0, 10, 192, 88}},
      {"a picture one pixel from the edges fills the frame", paint(W, H, {{1, 1, 190, 106}}),
       wholeFrame},
      {"a frame of one pixel", paint(1, 1, {{0, 0, 1, 1}}), PictureRect{0, 0, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(seen(*c.frame), c.expected) << c.what;
}

TEST(PictureIn, ReadsEveryLayoutOfYCbCrAlike) {
  // The same frames in I420 (three planes) and YUY2 (packed, chroma for two
  // pixels of one row) as in NV12.
  const std::shared_ptr<ImageBuffer> frames[] = {
      paint(W, H, {portraitPhone}), paint(W, H, {landscapePhone}),
      paint(W, H, {{71, 0, 50, 108, 32, 240, 118}}),  // dark blue: chroma tells it from black
      paint(W, H, {{81, 24, 30, 60}})};
  for (const auto& frame : frames) {
    const auto& image = *frame;
    std::vector<std::uint8_t> y(W * H), u(W / 2 * H / 2), v(W / 2 * H / 2), yuy2(W * H * 2);
    for (std::size_t row = 0; row < H; ++row)
      for (std::size_t x = 0; x < W; ++x) {
        const std::uint8_t luma = image.plane(0)[row * image.bytesPerRow(0) + x];
        const std::uint8_t* pair = image.plane(1) + row / 2 * image.bytesPerRow(1) + x / 2 * 2;
        y[row * W + x] = luma;
        u[row / 2 * (W / 2) + x / 2] = pair[0];
        v[row / 2 * (W / 2) + x / 2] = pair[1];
        yuy2[row * W * 2 + x * 2] = luma;
        yuy2[row * W * 2 + x / 2 * 4 + 1] = pair[0];
        yuy2[row * W * 2 + x / 2 * 4 + 3] = pair[1];
      }
    FrameView i420;
    i420.width = W;
    i420.height = H;
    i420.luma = y.data();
    i420.lumaStride = W;
    i420.cb = u.data();
    i420.cr = v.data();
    i420.chromaStep = 1;
    i420.chromaStride = W / 2;
    FrameView packed;
    packed.width = W;
    packed.height = H;
    packed.luma = yuy2.data();
    packed.lumaStep = 2;
    packed.lumaStride = W * 2;
    packed.cb = yuy2.data() + 1;
    packed.cr = yuy2.data() + 3;
    packed.chromaStep = 4;
    packed.chromaStride = W * 2;
    packed.chromaShiftY = 0;
    EXPECT_EQ(pictureIn(i420), seen(image));
    EXPECT_EQ(pictureIn(packed), seen(image));
  }
}

TEST(PictureFinder, TakesTheFirstPictureAtOnceAndTheWholeFrameUntilThen) {
  PictureFinder finder;
  const auto black = paint(W, H, {});
  for (int i = 0; i < 10; ++i) EXPECT_EQ(found(finder, *black), wholeFrame);
  EXPECT_EQ(found(finder, *paint(W, H, {portraitPhone})), portraitPicture);
}

TEST(PictureFinder, ATurnedPhoneIsTakenOnceItHasBeenSeenAlikeForAWhile) {
  PictureFinder finder;
  const auto portrait = paint(W, H, {portraitPhone});
  const auto landscape = paint(W, H, {landscapePhone});
  EXPECT_EQ(found(finder, *portrait), portraitPicture);
  for (int i = 1; i < PictureFinder::stableFrames; ++i)
    EXPECT_EQ(found(finder, *landscape), portraitPicture) << "frame " << i << " of the turn";
  EXPECT_EQ(found(finder, *landscape), landscapePicture);
  // And back.
  for (int i = 1; i < PictureFinder::stableFrames; ++i) found(finder, *portrait);
  EXPECT_EQ(found(finder, *portrait), portraitPicture);
}

TEST(PictureFinder, AChangeThatDoesNotHoldIsNotTaken) {
  PictureFinder finder;
  const auto portrait = paint(W, H, {portraitPhone});
  const auto landscape = paint(W, H, {landscapePhone});
  found(finder, *portrait);
  for (int i = 0; i < 10 * PictureFinder::stableFrames; ++i) {
    // Every few frames the picture goes back to its shape.
    const bool turned = i % (PictureFinder::stableFrames / 2) != 0;
    EXPECT_EQ(found(finder, turned ? *landscape : *portrait), portraitPicture) << "frame " << i;
  }
}

// What a dark screen on a phone whose picture is `phone` looks like: black,
// or content in only part of the picture, in every shape.
std::vector<std::shared_ptr<ImageBuffer>> darkScreens(const Block& phone) {
  const std::size_t x = phone.x, y = phone.y, w = phone.width, h = phone.height;
  return {
      paint(W, H, {}),                                      // black
      paint(W, H, {{x + w / 4, y + h / 4, w / 2, h / 2}}),  // a dark app
      paint(W, H, {{x + 2 * w / 5, y, w / 5, h}}),          // a tall strip
      paint(W, H, {{x, y + 2 * h / 5, w, h / 5}}),          // a wide strip (a video)
      paint(W, H, {{x + w / 2 - 3, y + h / 2 - 2, 6, 4}}),  // a small logo
      paint(W, H, {{x, y, w / 3, h / 5}, {x + 2 * w / 3, y + 4 * h / 5, w / 3, h / 5}}),
  };
}

TEST(PictureFinder, ADarkScreenForTenSecondsChangesNothing) {
  // Ten seconds at 60 fps, each kind of dark screen for a while: the
  // rectangle stays the phone's, in either orientation.
  for (const auto& phone : {portraitPhone, landscapePhone}) {
    PictureFinder finder;
    const auto taken = found(finder, *paint(W, H, {phone}));
    const auto dark = darkScreens(phone);
    for (std::size_t frame = 0; frame < 600; ++frame)
      ASSERT_EQ(found(finder, *dark[frame / 100]), taken) << "frame " << frame;
    EXPECT_EQ(found(finder, *paint(W, H, {phone})), taken);
  }
}

TEST(PictureFinder, APictureThatFilledTheFrameTurns) {
  // A phone whose screen has the card's shape fills the frame; turned, it
  // leaves bars, and only the turn tells the change.
  PictureFinder finder;
  EXPECT_EQ(found(finder, *paint(W, H, {{0, 0, W, H}})), wholeFrame);
  const auto portrait = paint(W, H, {portraitPhone});
  for (int i = 1; i < PictureFinder::stableFrames; ++i)
    EXPECT_EQ(found(finder, *portrait), wholeFrame);
  EXPECT_EQ(found(finder, *portrait), portraitPicture);
  // A narrower picture of the same shape is not taken from one that filled it.
  PictureFinder other;
  found(other, *paint(W, H, {{0, 0, W, H}}));
  for (int i = 0; i < 3 * PictureFinder::stableFrames; ++i)
    EXPECT_EQ(found(other, *paint(W, H, {landscapePhone})), wholeFrame);
}

TEST(PictureFinder, APictureThatGrowsIsTaken) {
  // The first frame showed a dark app, narrower than the phone.
  PictureFinder finder;
  EXPECT_EQ(found(finder, *paint(W, H, {{81, 0, 30, 108}})), (PictureRect{80, 0, 32, 108}));
  const auto phone = paint(W, H, {portraitPhone});
  for (int i = 1; i < PictureFinder::stableFrames; ++i) found(finder, *phone);
  EXPECT_EQ(found(finder, *phone), portraitPicture);
}

TEST(PictureFinder, NoiseAtThePicturesEdgeDoesNotMoveIt) {
  // JPEG's ringing moves the edge found by a pixel or two from frame to
  // frame: the same picture, no new session.
  PictureFinder finder;
  const auto taken = found(finder, *paint(W, H, {portraitPhone}));
  for (int i = 0; i < 5 * PictureFinder::stableFrames; ++i) {
    const std::size_t wider = static_cast<std::size_t>(i % 3);
    EXPECT_EQ(found(finder, *paint(W, H, {{71 - wider, 0, 50 + 2 * wider, 108}})), taken);
  }
}

TEST(PictureFinder, ANewFrameSizeStartsAfresh) {
  PictureFinder finder;
  EXPECT_EQ(found(finder, *paint(W, H, {portraitPhone})), portraitPicture);
  // The device's mode changed: whatever this frame shows is taken at once.
  EXPECT_EQ(found(finder, *paint(96, 54, {{0, 5, 96, 44}})), (PictureRect{0, 4, 96, 46}));
  EXPECT_EQ(found(finder, *paint(96, 54, {})), (PictureRect{0, 4, 96, 46}));
}

}  // namespace
}  // namespace platform::gstreamer
