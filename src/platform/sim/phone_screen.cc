/*
 * Draws the whole picture from the frame number and the image's size. paintPhoneScreen wraps the
 * image in a Canvas, and each shape, discs and digits included, ends in Canvas::fill, which clips
 * it and writes both planes. Later shapes cover earlier ones, so the order of the calls is part of
 * the picture. Lengths are mostly multiples of one unit taken from the shorter side.
 */
#include "platform/sim/phone_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sim/frame_code.h"

namespace platform::sim {
namespace {

std::uint8_t clampByte(double value) {
  // One clamp serves luma and chroma: 240 is the top of the chroma range, while luma made from
  // 8-bit RGB ends at 235.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 16L, 240L));
}

// Paints whole rectangles straight into the two planes; chroma is painted at
// half resolution, for the 2×2 pixel blocks the rectangle covers.
class Canvas {
 public:
  explicit Canvas(ImageBuffer& image) : image_(image) {}

  long width() const { return static_cast<long>(image_.width()); }
  long height() const { return static_cast<long>(image_.height()); }

  void fill(long x, long y, long w, long h, Colour colour) {
    const long left = std::max(0L, x), top = std::max(0L, y);
    const long right = std::min(width(), x + w), bottom = std::min(height(), y + h);
    // Shapes may lie partly or wholly outside the image. This return also keeps a negative width
    // from reaching memset as a huge size.
    if (left >= right || top >= bottom) return;
    for (long row = top; row < bottom; ++row)
      std::memset(image_.mutablePlane(0) + row * image_.bytesPerRow(0) + left, colour.y,
                  right - left);
    // Rounds outwards, so a rectangle with odd edges also tints the neighbour that shares its
    // chroma pair: pixels 3 to 5 give pairs 1 and 2, which cover pixels 2 to 5.
    const long chromaLeft = left / 2, chromaRight = (right + 1) / 2;
    for (long row = top / 2; row < (bottom + 1) / 2; ++row) {
      std::uint8_t* pairs = image_.mutablePlane(1) + row * image_.bytesPerRow(1);
      for (long pair = chromaLeft; pair < chromaRight; ++pair) {
        pairs[2 * pair] = colour.cb;
        pairs[2 * pair + 1] = colour.cr;
      }
    }
  }

  // Stacks strips two rows high, each as wide as the circle at the strip's top row: with radius
  // 29, dy -29 gives no width and dy -27 a half width of 11.
  void disc(long centreX, long centreY, long radius, Colour colour) {
    for (long dy = -radius; dy < radius; dy += 2) {
      const long half = std::lround(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
      fill(centreX - half, centreY + dy, 2 * half, 2, colour);
    }
  }

 private:
  ImageBuffer& image_;
};

// Seven-segment digits, which read well in a decoded frame.
void digit(Canvas& canvas, long x, long y, long size, int value, Colour colour) {
  static constexpr std::uint8_t segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  // A digit is `size` wide and twice as high. The minimum keeps strokes visible at small sizes,
  // where size / 6 would be 0.
  const long t = std::max(2L, size / 6), w = size, h = size;
  const std::uint8_t on = segments[value % 10];
  if (on & 0x01) canvas.fill(x, y, w, t, colour);
  if (on & 0x02) canvas.fill(x + w - t, y, t, h, colour);
  if (on & 0x04) canvas.fill(x + w - t, y + h, t, h, colour);
  if (on & 0x08) canvas.fill(x, y + 2 * h - t, w, t, colour);
  if (on & 0x10) canvas.fill(x, y + h, t, h, colour);
  if (on & 0x20) canvas.fill(x, y, t, h, colour);
  if (on & 0x40) canvas.fill(x, y + h - t / 2, w, t, colour);
}

// Works from the last digit to the left, so short values get leading zeros and digits beyond
// `digits` are dropped: 42 in four digits is 0042.
void number(Canvas& canvas, long x, long y, long size, std::uint64_t value, int digits,
            Colour colour) {
  for (int i = digits - 1; i >= 0; --i, value /= 10)
    digit(canvas, x + i * (size + size / 2), y, size, static_cast<int>(value % 10), colour);
}

// Scrambles a row number into a repeatable seed, so neighbouring rows look different; the
// multiplications wrap at 32 bits.
std::uint32_t mix(std::uint32_t value) {
  value ^= value >> 16;
  value *= 0x7FEB352D;
  value ^= value >> 15;
  value *= 0x846CA68B;
  return value ^ (value >> 16);
}

}  // namespace

Colour colourFromRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  // BT.709 weights. The divisors below are 2 × (1 - 0.0722) and 2 × (1 - 0.2126), which bring the
  // differences to ±0.5 before scaling; white gives 235, 128, 128.
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {clampByte(16 + 219 * luma), clampByte(128 + 224 * (b - luma) / 1.8556),
          clampByte(128 + 224 * (r - luma) / 1.5748)};
}

void paintPhoneScreen(ImageBuffer& image, std::uint64_t frame) {
  static const Colour background = colourFromRgb(242, 242, 247),
                      card = colourFromRgb(255, 255, 255), ink = colourFromRgb(28, 28, 30),
                      faint = colourFromRgb(142, 142, 147), bar = colourFromRgb(20, 20, 24),
                      accent = colourFromRgb(0, 122, 255), shape = colourFromRgb(255, 149, 0);
  static const Colour avatars[] = {colourFromRgb(52, 199, 89), colourFromRgb(255, 59, 48),
                                   colourFromRgb(88, 86, 214), colourFromRgb(255, 204, 0)};

  Canvas canvas(image);
  const long width = canvas.width(), height = canvas.height();
  const long unit = std::max(4L, std::min(width, height) / 40);  // about 29 px on a phone

  // Image buffers are reused, so this must cover what an earlier frame left.
  canvas.fill(0, 0, width, height, background);

  // A list of cards that scrolls by a few pixels a frame.
  const long statusBar = 3 * unit, rowHeight = 4 * unit;
  // Three pixels a frame, starting over after 1000 rows. With rows of 116, frame 100 scrolls 300
  // pixels, so row 2 is the first one drawn.
  const long scroll = static_cast<long>(frame * 3 % static_cast<std::uint64_t>(rowHeight * 1000));
  const long firstRow = scroll / rowHeight;
  for (long row = firstRow; (row - firstRow) * rowHeight < height + rowHeight; ++row) {
    const long top = statusBar + row * rowHeight - scroll;
    // Seeded by the row, not its place on the screen, so a card keeps its colour and text lengths
    // while it moves.
    const std::uint32_t seed = mix(static_cast<std::uint32_t>(row));
    canvas.fill(unit / 2, top + unit / 4, width - unit, rowHeight - unit / 2, card);
    canvas.disc(2 * unit, top + rowHeight / 2, unit, avatars[seed % 4]);
    const long text = width - 5 * unit;
    canvas.fill(4 * unit, top + unit, text * (50 + seed % 40) / 100, unit / 2, ink);
    canvas.fill(4 * unit, top + 2 * unit + unit / 4, text * (30 + (seed >> 8) % 60) / 100, unit / 3,
                faint);
  }

  // The status bar, with a clock that changes once a second at 60 fps.
  canvas.fill(0, 0, width, statusBar, bar);
  // Four digits at a pitch of 1.5 units end at 6.5 units, just before the frame code at 7. Frame
  // 7200 shows 0120.
  number(canvas, unit, unit / 2, unit, frame / 60 % 10000, 4, card);
  canvas.fill(width - 4 * unit, unit, 3 * unit, unit, accent);
  // The same layout that readFrameCode uses. Only set bits are painted, and the dark bar stands
  // for zeros: frame 5 lights bits 0 and 2, and so does frame 4101, as bits from 12 up are left
  // out.
  const auto code = FrameCodeLayout::of(width, height);
  canvas.fill(code.left, code.top, code.unit, code.unit, card);  // the start block
  for (int bit = 0; bit < frameCodeBits; ++bit)
    if ((frame >> bit) & 1) canvas.fill(code.blockLeft(bit), code.top, code.unit, code.unit, card);

  // A shape that travels along the bottom, and the frame number above it.
  const long travel = std::max(1L, width - 4 * unit);
  // Runs there and back over 2 × travel: with a travel of 1054, frame 200 has phase 1400 and so
  // stands at 708, on its way back.
  const long phase = static_cast<long>(frame * 7 % static_cast<std::uint64_t>(2 * travel));
  const long shapeX = phase < travel ? phase : 2 * travel - phase;
  canvas.fill(shapeX + unit, height - 5 * unit, 2 * unit, 2 * unit, shape);
  number(canvas, unit, height - 10 * unit, 2 * unit, frame, 6, ink);
}

}  // namespace platform::sim
