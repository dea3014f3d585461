// Screenshots asked for by pages: saved through the program under names the
// server makes, in the folder chosen at start. A page has one request at a
// time, all pages together at most `perSecond` a second and `pending`
// unanswered by the program, so no page can fill the disk or queue requests
// without end. A request over a limit is answered at once as busy. A page
// whose request the program has not answered in `timeoutMs` is told so, and
// may ask again; the request still counts as unanswered until the program
// answers it or ends.

import { join } from 'node:path';

function timestampName(count) {
  const now = new Date();
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  return (
    `screen-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}-${pad(now.getMilliseconds(), 3)}-${count}.png`
  );
}

export class Screenshots {
  #folder;
  #save;
  #perSecond;
  #maxPending;
  #recent = []; // times of the requests made in the last second
  #pending = 0; // unanswered by the program
  #timeoutMs;
  #busyPages = new Set();
  made = 0;
  refused = 0;

  // save(path): a promise of true (saved) or false; rejects when the
  // program could not answer.
  constructor(folder, save, { perSecond = 2, pending = 4, timeoutMs = 10000 } = {}) {
    this.#folder = folder;
    this.#save = save;
    this.#perSecond = perSecond;
    this.#maxPending = pending;
    this.#timeoutMs = timeoutMs;
  }

  // Resolves with the answer for the page: { png, ok[, error][, busy] }.
  async take(page) {
    const now = performance.now();
    while (this.#recent.length && this.#recent[0] <= now - 1000) this.#recent.shift();
    if (this.#busyPages.has(page) || this.#pending >= this.#maxPending || this.#recent.length >= this.#perSecond) {
      this.refused += 1;
      return { png: null, ok: false, busy: true, error: 'busy: a screenshot is still being saved, or too many were asked for' };
    }
    this.#recent.push(now);
    this.#busyPages.add(page);
    this.#pending += 1;
    const name = timestampName(++this.made);
    let saving;
    try {
      saving = Promise.resolve(this.#save(join(this.#folder, name)));
    } catch (error) {
      saving = Promise.reject(error);
    }
    const saved = saving.finally(() => {
      this.#pending -= 1;
    });
    let timer;
    const late = new Promise((_, reject) => {
      const silence = new Error(`iphone-screen has not answered in ${this.#timeoutMs / 1000} s`);
      timer = setTimeout(() => reject(silence), this.#timeoutMs);
    });
    try {
      return { png: name, ok: await Promise.race([saved, late]) };
    } catch (error) {
      return { png: name, ok: false, error: error.message };
    } finally {
      clearTimeout(timer);
      this.#busyPages.delete(page);
    }
  }
}
