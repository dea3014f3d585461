// Sends the program's stream to each page, live: a page gets a sample only
// while it keeps up. A page keeps up when it has taken (acknowledged) what it
// was sent within `behindMs`, has no more than `maxUnackedBytes` on its way,
// and its connection holds no more than `maxBufferedBytes` not yet written to
// the system; one that falls behind gets no more samples until it has caught
// up and a key frame comes, which is asked for once it has. A page that joins
// starts with the samples since the last key frame when they are few, else
// with the next key frame, which it asks for. So no page makes the server
// queue, and no page is shown a picture older than its own pace allows. What
// a page is sent goes through its Outbox, which closes a connection that
// reads nothing at all (its acknowledgements are not to be believed).

import { MessageType } from 'iphone-screen';

import { binary } from './wire.js';

const behindMs = 200;
const maxUnackedBytes = 8 * 1024 * 1024;
const maxBufferedBytes = 1024 * 1024;
// Samples since the last key frame kept for a page that joins: enough for a
// still screen (the phone sends frames only when it changes), and few enough
// that a page decodes them at once; they are sent to it all at once, well
// within what its Outbox lets it hold.
const maxKept = 10;
const maxKeptBytes = 4 * 1024 * 1024;

class PageStream {
  constructor(outbox) {
    this.outbox = outbox;
    this.sent = 0; // samples sent
    this.acked = 0; // samples the page says it has received
    this.unacked = []; // { at, bytes } of the samples sent and not yet acknowledged
    this.unackedBytes = 0;
    this.waitingForKey = true; // sends no samples until the next key frame it can take
    this.skipped = 0;
  }

  get caughtUp() {
    return this.unacked.length === 0;
  }

  behind(now) {
    return (
      this.unackedBytes > maxUnackedBytes ||
      this.outbox.bytes > maxBufferedBytes ||
      (this.unacked.length > 0 && now - this.unacked[0].at > behindMs)
    );
  }

  send(bytes, now) {
    this.sent += 1;
    this.unacked.push({ at: now, bytes: bytes.length });
    this.unackedBytes += bytes.length;
    this.outbox.send(bytes);
  }

  // The page has received `count` samples in all; a count that is not a
  // whole number, or goes back, or beyond what was sent, is not believed.
  acknowledge(count) {
    if (!Number.isSafeInteger(count) || count <= this.acked) return;
    const upTo = Math.min(count, this.sent);
    while (this.acked < upTo) {
      this.unackedBytes -= this.unacked.shift().bytes;
      this.acked += 1;
    }
  }
}

export class PageStreams {
  #pages = new Map(); // Outbox -> PageStream
  #keyFrames;
  #everySample;
  #session = null; // { text, configuration } of the current session
  #kept = []; // samples since the last key frame while there are at most maxKept
  #keptBytes = 0;
  #keptWhole = false; // #kept starts at a key frame
  stats = { samples: 0, skipped: 0 };

  // keyFrames: a KeyFrameRequests. everySample: send every sample to every
  // page whatever its pace (tests and measurements that count them).
  constructor(keyFrames, { everySample = false } = {}) {
    this.#keyFrames = keyFrames;
    this.#everySample = everySample;
  }

  get size() {
    return this.#pages.size;
  }

  // outbox: the page's Outbox.
  add(outbox) {
    const page = new PageStream(outbox);
    this.#pages.set(outbox, page);
    if (!this.#session) return;
    outbox.send(this.#session.text);
    outbox.send(this.#session.configuration);
    if (this.#keptWhole) {
      const now = performance.now();
      for (const bytes of this.#kept) page.send(bytes, now);
      page.waitingForKey = false;
    } else {
      this.#keyFrames.request();
    }
  }

  remove(outbox) {
    this.#pages.delete(outbox);
  }

  acknowledge(outbox, count) {
    const page = this.#pages.get(outbox);
    if (!page) return;
    page.acknowledge(count);
    if (!this.#everySample && page.waitingForKey && page.caughtUp && this.#session) this.#keyFrames.request();
  }

  // The page dropped what it had not decoded: it goes on at the next key frame.
  wantsKeyFrame(outbox) {
    const page = this.#pages.get(outbox);
    if (!page) return;
    page.waitingForKey = true;
    this.#keyFrames.request();
  }

  sendText(text) {
    for (const outbox of this.#pages.keys()) outbox.send(text);
  }

  // A program's message (configuration or sample).
  forward(message) {
    if (message.type === MessageType.configuration && message.session) {
      const { index, width, height, codec } = message.session;
      this.#session = { text: JSON.stringify({ session: { index, width, height, codec } }), configuration: binary(message) };
      this.#kept = [];
      this.#keptBytes = 0;
      this.#keptWhole = false;
      for (const [outbox, page] of this.#pages) {
        outbox.send(this.#session.text);
        outbox.send(this.#session.configuration);
        // A session starts with a key frame: every page can take it.
        page.waitingForKey = true;
      }
      return;
    }
    if (!message.isSample || !this.#session) return;
    this.stats.samples += 1;
    const bytes = binary(message);
    if (message.isKey) {
      this.#keyFrames.answered();
      this.#kept = [];
      this.#keptBytes = 0;
      this.#keptWhole = true;
    }
    if (this.#keptWhole && this.#kept.length < maxKept && this.#keptBytes + bytes.length <= maxKeptBytes) {
      this.#kept.push(bytes);
      this.#keptBytes += bytes.length;
    } else {
      this.#kept = [];
      this.#keptBytes = 0;
      this.#keptWhole = false;
    }
    const now = performance.now();
    for (const page of this.#pages.values()) this.#offer(page, bytes, message.isKey, now);
  }

  #offer(page, bytes, isKey, now) {
    if (this.#everySample) {
      page.send(bytes, now);
      return;
    }
    const behind = page.behind(now);
    if (behind) page.waitingForKey = true;
    else if (page.waitingForKey && isKey) page.waitingForKey = false;
    if (page.waitingForKey) {
      page.skipped += 1;
      this.stats.skipped += 1;
      if (!behind) this.#keyFrames.request();
      return;
    }
    page.send(bytes, now);
  }

  // The program has ended: its session is over for every page.
  ended() {
    this.#session = null;
    this.#kept = [];
    this.#keptBytes = 0;
    this.#keptWhole = false;
  }
}
