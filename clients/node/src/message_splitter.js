// Splits the bytes read from iphone-screen's standard output into messages:
// a 4-byte big-endian length (type byte and payload), the type, the payload.

import { limits } from './protocol.js';

// No message comes near this: the largest raw frame is a few times smaller,
// and the largest screenshot answer holds a path of at most 1 MiB escaped as
// JSON. A longer length means the stream is broken, not that a big message
// is on its way, so nothing is buffered for it.
export const maxMessageLength = limits.messageLengthBytes;

export class MessageSplitter {
  #head = Buffer.alloc(4); // the length of the next message, as it comes in
  #headFilled = 0;
  #need = 0; // bytes still missing from the message being gathered
  #parts = []; // what has come of it, in order
  #gathered = 0;
  broken = false;
  // Why the stream is broken, once it is.
  brokenReason = null;

  // Takes the next bytes of the stream and returns the messages they complete,
  // as { type, payload } with payload a Buffer of its own. Each byte is looked
  // at once, so the work grows with the bytes, however finely they are cut.
  push(bytes) {
    const messages = [];
    let at = 0;
    while (!this.broken && at < bytes.length) {
      if (this.#need === 0) {
        const part = Math.min(4 - this.#headFilled, bytes.length - at);
        bytes.copy(this.#head, this.#headFilled, at, at + part);
        this.#headFilled += part;
        at += part;
        if (this.#headFilled < 4) break;
        this.#headFilled = 0;
        const length = this.#head.readUInt32BE(0);
        if (length === 0) {
          // Without a type byte there is no message to skip to: the stream is lost.
          this.#break('a message of length 0');
        } else if (length > maxMessageLength) {
          this.#break(`a message of ${length} bytes, beyond the ${maxMessageLength} any message can have`);
        } else {
          this.#need = length;
        }
        continue;
      }
      const part = Math.min(this.#need, bytes.length - at);
      this.#parts.push(bytes.subarray(at, at + part));
      this.#gathered += part;
      this.#need -= part;
      at += part;
      if (this.#need === 0) {
        // A message read in one chunk is a slice of it; one spread over
        // several is copied once.
        const whole = this.#parts.length === 1 ? this.#parts[0] : Buffer.concat(this.#parts, this.#gathered);
        this.#parts = [];
        this.#gathered = 0;
        messages.push({ type: whole[0], payload: whole.subarray(1) });
      }
    }
    return messages;
  }

  // Bytes of a message not yet whole, its length included.
  get pending() {
    return this.#need > 0 ? 4 + this.#gathered : this.#headFilled;
  }

  #break(reason) {
    this.broken = true;
    this.brokenReason = reason;
    this.#parts = [];
    this.#gathered = 0;
    this.#need = 0;
  }
}
