// Splits the bytes read from iphone-screen's standard output into messages:
// a 4-byte big-endian length (type byte and payload), the type, the payload.

export class MessageSplitter {
  #chunks = [];
  #buffered = 0;
  broken = false;

  // Takes the next bytes of the stream and returns the messages they complete,
  // as { type, payload } with payload a Buffer of its own.
  push(bytes) {
    if (this.broken) return [];
    this.#chunks.push(bytes);
    this.#buffered += bytes.length;
    const messages = [];
    while (this.#buffered >= 4) {
      const head = this.#peek(4);
      const length = head.readUInt32BE(0);
      if (length === 0) {
        // Without a type byte there is no message to skip to: the stream is lost.
        this.broken = true;
        break;
      }
      if (this.#buffered < 4 + length) break;
      const whole = this.#take(4 + length);
      messages.push({ type: whole[4], payload: whole.subarray(5) });
    }
    return messages;
  }

  // Bytes of a message not yet whole.
  get pending() {
    return this.#buffered;
  }

  #peek(count) {
    if (this.#chunks[0].length >= count) return this.#chunks[0];
    const joined = Buffer.concat(this.#chunks);
    this.#chunks = [joined];
    return joined;
  }

  // Copies when a message spans chunks, and slices (no copy) when it lies in
  // one: a frame is most often read in one or a few chunks.
  #take(count) {
    let whole;
    if (this.#chunks[0].length >= count) {
      whole = this.#chunks[0].subarray(0, count);
    } else {
      whole = Buffer.allocUnsafe(count);
      let filled = 0;
      for (const chunk of this.#chunks) {
        const part = Math.min(chunk.length, count - filled);
        chunk.copy(whole, filled, 0, part);
        filled += part;
        if (filled === count) break;
      }
    }
    let left = count;
    while (left > 0) {
      const chunk = this.#chunks[0];
      if (chunk.length <= left) {
        left -= chunk.length;
        this.#chunks.shift();
      } else {
        this.#chunks[0] = chunk.subarray(left);
        left = 0;
      }
    }
    this.#buffered -= count;
    return whole;
  }
}
