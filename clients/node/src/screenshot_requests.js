// Screenshot requests waiting for their answers. The program answers in the
// order it was asked, so each answer goes to the oldest request; a request
// that timed out or was aborted keeps its place, and its answer, when it
// comes, is skipped.

export class ScreenshotRequests {
  #waiting = []; // { path, settled, resolve, reject, stop }, oldest first
  #head = 0;

  get size() {
    return this.#waiting.length - this.#head;
  }

  // A promise of the answer to `path`, written already or about to be.
  // options: signal (an AbortSignal), timeout (milliseconds).
  add(path, { signal, timeout } = {}) {
    return new Promise((resolve, reject) => {
      const request = { path, settled: false, resolve, reject, stop: () => {} };
      const settle = (finish, value) => {
        if (request.settled) return;
        request.settled = true;
        request.stop();
        finish(value);
      };
      request.resolve = (value) => settle(resolve, value);
      request.reject = (error) => settle(reject, error);
      let timer = null;
      if (timeout !== undefined) {
        timer = setTimeout(() => {
          request.reject(new DOMException(`no answer to the screenshot ${path} within ${timeout} ms`, 'TimeoutError'));
        }, timeout);
      }
      const abort = () => request.reject(signal.reason);
      signal?.addEventListener('abort', abort, { once: true });
      request.stop = () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', abort);
      };
      this.#waiting.push(request);
    });
  }

  // Gives the program's answer {png, ok} to its request. The answer names its
  // path: it goes to the oldest request for that path, and any older request
  // the program skipped is failed rather than paired with another's answer.
  // An answer for no request waiting, or one that is not {png: string, ok:
  // boolean}, answers nobody: a program that says something else has not
  // said whether the file is there. Returns whether it answered one.
  answer(answer) {
    if (typeof answer?.png !== 'string' || typeof answer.ok !== 'boolean') return false;
    const path = answer.png;
    let at = this.#head;
    while (at < this.#waiting.length && this.#waiting[at].path !== path) at += 1;
    if (at === this.#waiting.length) return false;
    for (let skipped = this.#head; skipped < at; ++skipped) {
      this.#waiting[skipped].reject(new Error(`iphone-screen answered a later screenshot before ${this.#waiting[skipped].path}`));
    }
    this.#waiting[at].resolve(answer.ok);
    this.#head = at + 1;
    if (this.#head === this.#waiting.length) {
      this.#waiting = [];
      this.#head = 0;
    } else if (this.#head >= 1024 && this.#head * 2 >= this.#waiting.length) {
      this.#waiting = this.#waiting.slice(this.#head);
      this.#head = 0;
    }
    return true;
  }

  // Fails every request still waiting with `error` (the program has ended).
  failAll(error) {
    const waiting = this.#waiting.slice(this.#head);
    this.#waiting = [];
    this.#head = 0;
    for (const request of waiting) request.reject(typeof error === 'function' ? error(request.path) : error);
  }
}
