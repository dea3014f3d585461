// Screenshots asked for by pages: saved through the program under names the
// server makes, in the folder chosen at start. A page has one request at a
// time, all pages together at most `perSecond` a second and `pending`
// unanswered, so no page can fill the disk or queue requests without end.
// A request over a limit is answered at once as busy.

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
  #pending = 0;
  #busyPages = new WeakSet();
  made = 0;
  refused = 0;

  // save(path): a promise of true (saved) or false; rejects when the
  // program could not answer.
  constructor(folder, save, { perSecond = 4, pending = 4 } = {}) {
    this.#folder = folder;
    this.#save = save;
    this.#perSecond = perSecond;
    this.#maxPending = pending;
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
    try {
      return { png: name, ok: await this.#save(join(this.#folder, name)) };
    } catch (error) {
      return { png: name, ok: false, error: error.message };
    } finally {
      this.#pending -= 1;
      this.#busyPages.delete(page);
    }
  }
}
