// Asks the program for a key frame on behalf of the pages, at most once per
// `intervalMs`: pages that fell behind, pages that joined, all share the next
// key frame, and a page that asks without end costs no more than one key
// frame per interval. A request that comes too soon is made when the
// interval is over, not dropped.

export class KeyFrameRequests {
  #ask;
  #intervalMs;
  #lastAt = -Infinity;
  #timer = null;
  made = 0;

  // ask(): sends the request to the program.
  constructor(ask, intervalMs = 250) {
    this.#ask = ask;
    this.#intervalMs = intervalMs;
  }

  request() {
    if (this.#timer) return;
    const wait = this.#lastAt + this.#intervalMs - performance.now();
    if (wait <= 0) this.#send();
    else this.#timer = setTimeout(() => this.#send(), wait);
  }

  // A key frame has come: requests made before it are answered.
  answered() {
    clearTimeout(this.#timer);
    this.#timer = null;
  }

  #send() {
    this.#timer = null;
    this.#lastAt = performance.now();
    this.made += 1;
    this.#ask();
  }

  stop() {
    clearTimeout(this.#timer);
    this.#timer = null;
  }
}
