// Draws decoded frames on the canvas, at most one per display refresh (the
// latest decoded), at the size the canvas is shown. Two ways to draw are
// timed on the first frames and the cheaper kept: the browser's drawImage(),
// nearly free where the GPU draws, and the page's own scaling (YuvScaler),
// far cheaper where the CPU does.

import { YuvScaler } from './yuv_scaler.js';

// drawImage() taking longer than this (median of the first frames, on the
// page's thread) loses to the page's own scaling.
const imageBudgetMs = 6;
const trialFrames = 3;

export class Painter {
  #canvas;
  #context;
  #scaler = new YuvScaler();
  #trial = [];
  #fitted = null;
  #waiting = null; // the latest frame decoded and not yet drawn, with its arrival
  #drawing = false;
  #onDrawn;
  #onReplaced;
  way; // 'image' or 'own', once chosen

  // way: 'image' or 'own' to use only that one, or null to choose. onDrawn
  // (arrival, drawMs, frameWidth, frameHeight) after each frame drawn;
  // onReplaced() for each frame decoded but replaced by a later one before
  // it could be drawn.
  constructor(canvas, { way = null, onDrawn, onReplaced }) {
    this.#canvas = canvas;
    this.#context = canvas.getContext('2d', { alpha: false });
    this.way = way;
    this.#onDrawn = onDrawn;
    this.#onReplaced = onReplaced;
  }

  // Takes a decoded frame (and closes it once drawn or replaced).
  show(frame, arrival) {
    if (this.#waiting) {
      this.#waiting.frame.close();
      this.#onReplaced();
    } else if (!this.#drawing) {
      requestAnimationFrame(() => this.#draw());
    }
    this.#waiting = { frame, arrival };
  }

  // Drops the frame waiting, if any (the stream it belonged to is over).
  clear() {
    this.#waiting?.frame.close();
    this.#waiting = null;
  }

  async #draw() {
    if (!this.#waiting || this.#drawing) return;
    const { frame, arrival } = this.#waiting;
    this.#waiting = null;
    this.#drawing = true;
    const start = performance.now();
    try {
      this.#fit(frame.displayWidth, frame.displayHeight);
      const way = this.#wayFor(frame);
      if (way === 'own') await this.#scaler.draw(frame, this.#context);
      else this.#context.drawImage(frame, 0, 0, this.#canvas.width, this.#canvas.height);
      const ms = performance.now() - start;
      if (way === 'image' && this.way === null) this.#judge(ms, frame);
      this.#onDrawn(arrival, ms, frame.displayWidth, frame.displayHeight);
    } finally {
      frame.close();
      this.#drawing = false;
    }
    if (this.#waiting) requestAnimationFrame(() => this.#draw());
  }

  #wayFor(frame) {
    if (this.way === 'own' && YuvScaler.supports(frame)) return 'own';
    return 'image';
  }

  #judge(ms, frame) {
    this.#trial.push(ms);
    if (this.#trial.length < trialFrames) return;
    const median = [...this.#trial].sort((a, b) => a - b)[trialFrames >> 1];
    this.way = median > imageBudgetMs && YuvScaler.supports(frame) ? 'own' : 'image';
  }

  // The canvas holds as many pixels as it shows on screen, not the phone's
  // 3 million: every pixel fewer is one less to convert and composite.
  #fit(width, height) {
    const box = { width: Math.max(1, window.innerWidth - 32), height: Math.max(1, window.innerHeight - 110) };
    const ratio = window.devicePixelRatio || 1;
    const key = `${width}x${height} in ${box.width}x${box.height}@${ratio}`;
    if (this.#fitted === key) return;
    const scale = Math.min(1, box.width / width, box.height / height);
    this.#canvas.width = Math.max(1, Math.min(width, Math.round(width * scale * ratio)));
    this.#canvas.height = Math.max(1, Math.min(height, Math.round(height * scale * ratio)));
    this.#canvas.style.width = `${Math.round(width * scale)}px`;
    this.#canvas.style.height = `${Math.round(height * scale)}px`;
    this.#fitted = key;
  }
}
