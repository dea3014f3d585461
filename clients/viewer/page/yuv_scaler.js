// Draws a decoded frame at the canvas's size with the page's own code: the
// frame's planes are copied out, each canvas pixel takes the mean of four
// luma samples around its place in the frame and the chroma there, and the
// result is put on the canvas as it is. Without a GPU this is some twenty
// times cheaper than drawImage(), which turns every one of the frame's
// pixels into RGB before it scales.

// Luma and chroma weights of the matrices a frame may name.
const matrices = {
  bt709: { kr: 0.2126, kb: 0.0722 },
  bt601: { kr: 0.299, kb: 0.114 },
};

function conversion(colorSpace) {
  const { kr, kb } = colorSpace?.matrix === 'bt709' || !colorSpace?.matrix ? matrices.bt709 : matrices.bt601;
  const kg = 1 - kr - kb;
  const full = colorSpace?.fullRange === true;
  const yScale = full ? 1 : 255 / 219;
  const cScale = full ? 1 : 255 / 224;
  return {
    yOffset: full ? 0 : 16,
    yScale,
    rv: 2 * (1 - kr) * cScale,
    gu: ((2 * kb * (1 - kb)) / kg) * cScale,
    gv: ((2 * kr * (1 - kr)) / kg) * cScale,
    bu: 2 * (1 - kb) * cScale,
  };
}

// For each of `count` canvas positions along a side of `source` samples: the
// two samples a quarter of a step either side of its centre, and the chroma
// sample at its centre.
function taps(count, source) {
  const near = new Int32Array(count);
  const far = new Int32Array(count);
  const chroma = new Int32Array(count);
  const step = source / count;
  const lastChroma = Math.ceil(source / 2) - 1;
  for (let i = 0; i < count; ++i) {
    const centre = (i + 0.5) * step;
    near[i] = Math.min(source - 1, Math.max(0, Math.floor(centre - step / 4)));
    far[i] = Math.min(source - 1, Math.max(0, Math.floor(centre + step / 4)));
    chroma[i] = Math.min(lastChroma, Math.floor(centre) >> 1);
  }
  return { near, far, chroma };
}

export class YuvScaler {
  #bytes = null;
  #image = null;
  #pixels = null;
  #layout = null; // the taps for one frame size and canvas size

  static supports(frame) {
    return frame.format === 'I420' || frame.format === 'NV12';
  }

  // Draws `frame` over the whole of `context`'s canvas.
  async draw(frame, context) {
    const { width, height } = context.canvas;
    const sourceWidth = frame.visibleRect.width;
    const sourceHeight = frame.visibleRect.height;
    const size = frame.allocationSize();
    if (!this.#bytes || this.#bytes.length < size) this.#bytes = new Uint8Array(size);
    const planes = await frame.copyTo(this.#bytes);
    const key = `${sourceWidth}x${sourceHeight}>${width}x${height}`;
    if (this.#layout?.key !== key) {
      this.#layout = { key, x: taps(width, sourceWidth), y: taps(height, sourceHeight) };
      this.#image = new ImageData(width, height);
      this.#pixels = new Uint32Array(this.#image.data.buffer);
    }
    this.#convert(frame.format, planes, conversion(frame.colorSpace), width, height);
    context.putImageData(this.#image, 0, 0);
  }

  #convert(format, planes, c, width, height) {
    const bytes = this.#bytes;
    const out = this.#pixels;
    const { x, y } = this.#layout;
    const luma = planes[0];
    // NV12 interleaves U and V in one plane; I420 has a plane for each.
    const interleaved = format === 'NV12';
    const u = planes[1];
    const v = interleaved ? planes[1] : planes[2];
    const chromaStep = interleaved ? 2 : 1;
    const vShift = interleaved ? 1 : 0;
    for (let row = 0; row < height; ++row) {
      const nearRow = luma.offset + y.near[row] * luma.stride;
      const farRow = luma.offset + y.far[row] * luma.stride;
      const uRow = u.offset + y.chroma[row] * u.stride;
      const vRow = v.offset + y.chroma[row] * v.stride + vShift;
      const line = row * width;
      for (let column = 0; column < width; ++column) {
        const a = x.near[column];
        const b = x.far[column];
        const mean = (bytes[nearRow + a] + bytes[nearRow + b] + bytes[farRow + a] + bytes[farRow + b]) * 0.25;
        const yy = (mean - c.yOffset) * c.yScale;
        const at = x.chroma[column] * chromaStep;
        const cb = bytes[uRow + at] - 128;
        const cr = bytes[vRow + at] - 128;
        let r = yy + c.rv * cr;
        let g = yy - c.gu * cb - c.gv * cr;
        let bl = yy + c.bu * cb;
        r = r < 0 ? 0 : r > 255 ? 255 : r;
        g = g < 0 ? 0 : g > 255 ? 255 : g;
        bl = bl < 0 ? 0 : bl > 255 ? 255 : bl;
        // ImageData is RGBA in memory: little-endian words are ABGR.
        out[line + column] = 0xff000000 | (bl << 16) | (g << 8) | r;
      }
    }
  }
}
