// The messages waiting for a parent's iterator, bounded so that a parent
// slower than the stream gets the newest frames, never old ones, and its
// memory stays flat whatever its pace.
//
// Only samples are ever discarded: every size, configuration and png message
// reaches the parent, in order. When a sample comes and `maxQueued` samples
// already wait untaken, the waiting ones are discarded, and so is every
// sample after them until the next key frame, so that the parent never gets
// a delta frame whose reference it did not get. `onSkip` is called once as
// that starts (the screen asks the program for a key frame then, so the wait
// is a frame and not up to 2 seconds).
//
// What is never discarded is bounded another way. Answers to the parent's
// own requests come as often as it asks; sizes, records and answers nobody
// asked for come as often as the program sends them, and a broken program
// can send them without end. While more than `maxUnasked` of those (or
// `maxUnaskedBytes` of their payloads) wait, `onFull` is called, and the
// screen stops reading the program's output, which holds the program back
// by its pipe; `onRoom` is called once half of them have been taken.

import { limits } from './protocol.js';

const maxUnasked = limits.heldMessages;
const maxUnaskedBytes = limits.heldMessageBytes;

export class MessageQueue {
  #maxQueued;
  #onSkip;
  #onFull;
  #onRoom;
  #limits;
  #unaskedWaiting = new WeakSet(); // the waiting messages the parent did not ask for
  #unasked = 0; // how many
  #unaskedBytes = 0;
  #full = false;
  #messages = [];
  #head = 0; // messages before it have been taken
  #samples = 0; // samples among the messages waiting
  #waiters = []; // next() calls waiting for a message, oldest first
  #skipping = false; // discarding samples until the next key frame
  #end = null; // { error } once the program has ended
  dropped = 0;

  // options: onFull, onRoom (see above); limits { count, bytes } when not
  // the library's own.
  constructor(maxQueued, onSkip, { onFull = () => {}, onRoom = () => {}, limits = { count: maxUnasked, bytes: maxUnaskedBytes } } = {}) {
    this.#maxQueued = maxQueued;
    this.#onSkip = onSkip;
    this.#onFull = onFull;
    this.#onRoom = onRoom;
    this.#limits = limits;
  }

  // `asked`: the message answers one of the parent's own requests.
  push(message, asked = false) {
    if (this.#end) return;
    if (message.isSample && !this.#admit(message)) return;
    const waiter = this.#waiters.shift();
    if (waiter) {
      waiter.resolve({ value: message, done: false });
      return;
    }
    this.#messages.push(message);
    if (message.isSample) this.#samples += 1;
    else if (!asked) {
      this.#unaskedWaiting.add(message);
      this.#unasked += 1;
      this.#unaskedBytes += message.payload.length;
      if (!this.#full && (this.#unasked > this.#limits.count || this.#unaskedBytes > this.#limits.bytes)) {
        this.#full = true;
        this.#onFull();
      }
    }
  }

  #taken(message) {
    if (!this.#unaskedWaiting.delete(message)) return;
    this.#unasked -= 1;
    this.#unaskedBytes -= message.payload.length;
    if (this.#full && this.#unasked <= this.#limits.count / 2 && this.#unaskedBytes <= this.#limits.bytes / 2) this.#room();
  }

  #room() {
    this.#full = false;
    this.#onRoom();
  }

  // Whether the sample goes to the parent; discards what the bound says.
  #admit(sample) {
    if (this.#skipping) {
      if (!sample.isKey) {
        this.dropped += 1;
        return false;
      }
      this.#skipping = false;
      return true;
    }
    if (this.#samples < this.#maxQueued) return true;
    this.#discardWaitingSamples();
    if (sample.isKey) return true;
    this.dropped += 1;
    this.#skipping = true;
    this.#onSkip();
    return false;
  }

  #discardWaitingSamples() {
    const kept = [];
    for (let i = this.#head; i < this.#messages.length; ++i) {
      if (!this.#messages[i].isSample) kept.push(this.#messages[i]);
    }
    this.dropped += this.#samples;
    this.#samples = 0;
    this.#messages = kept;
    this.#head = 0;
  }

  // The next message; waits for one. After the last message, ends as the
  // program did: done, or rejected with its error.
  next() {
    if (this.#head < this.#messages.length) {
      const message = this.#messages[this.#head];
      this.#messages[this.#head] = undefined;
      this.#head += 1;
      if (this.#head === this.#messages.length) {
        this.#messages = [];
        this.#head = 0;
      } else if (this.#head >= 1024 && this.#head * 2 >= this.#messages.length) {
        this.#messages = this.#messages.slice(this.#head);
        this.#head = 0;
      }
      if (message.isSample) this.#samples -= 1;
      else this.#taken(message);
      return Promise.resolve({ value: message, done: false });
    }
    if (this.#end) {
      return this.#end.error ? Promise.reject(this.#end.error) : Promise.resolve({ value: undefined, done: true });
    }
    return new Promise((resolve, reject) => this.#waiters.push({ resolve, reject }));
  }

  // Drops what waits untaken (the parent is closing the screen).
  clear() {
    this.#messages = [];
    this.#head = 0;
    this.#samples = 0;
    this.#unaskedWaiting = new WeakSet();
    this.#unasked = 0;
    this.#unaskedBytes = 0;
    if (this.#full) this.#room();
  }

  // The program has ended: messages still waiting are taken first, then
  // every next() ends with `error` (or done, for a clean end).
  end(error) {
    if (this.#end) return;
    this.#end = { error };
    for (const waiter of this.#waiters.splice(0)) {
      if (error) waiter.reject(error);
      else waiter.resolve({ value: undefined, done: true });
    }
  }
}
