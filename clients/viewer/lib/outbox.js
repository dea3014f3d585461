// What the server has given a page's WebSocket and the system has not yet
// taken for it. Everything a page is sent goes through here and counts: the
// stream's samples, its text messages, the answers to its requests and the
// server's pings alike. A page that lets more than `maxBytes` or
// `maxMessages` pile up is not reading, whatever it says it has received:
// its connection is terminated at once (a closing handshake would wait behind
// all that it does not read) and what it held is freed.
//
// Bytes are ws's own count (`bufferedAmount`: what it has not yet written to
// the system). Messages are counted here, from the send to ws's callback once
// it has written them: a small message costs the server several times its
// bytes (buffers and a write request each), so bytes alone would let a flood
// of small answers take several times the byte limit. A page that reads has
// at most a few of either on their way: the stream sends it no sample while
// it holds over a megabyte, and it asks for one screenshot at a time. A
// client that sends a burst of requests holds up to some 2,600 answers
// however fast it reads (one read of its connection, 64 KiB, holds that
// many, all answered before ws is called back for any), and is closed once it
// asks faster than it reads.

export const outboxLimits = Object.freeze({ maxBytes: 16 * 1024 * 1024, maxMessages: 4096 });

// The longest header ws puts before a message the server sends (no mask).
const maxFrameHeaderBytes = 10;

// The most any page has had on its way, and how many were closed for it,
// across all pages.
export class OutboxTally {
  mostBytes = 0;
  mostMessages = 0;
  overflowed = 0;
}

export class Outbox {
  #socket;
  #limits;
  #tally;
  messages = 0; // given to ws and not yet written
  overflowed = false;

  // socket: a ws WebSocket (or what has its send, ping, terminate,
  // readyState, OPEN and bufferedAmount).
  constructor(socket, tally = new OutboxTally(), limits = outboxLimits) {
    this.#socket = socket;
    this.#tally = tally;
    this.#limits = limits;
  }

  // Bytes given to ws and not yet written to the system.
  get bytes() {
    return this.#socket.bufferedAmount;
  }

  // Sends a message (a string is a text message); false when it was not
  // sent: the connection is closing, or the page has too much on its way,
  // which closes it.
  send(data) {
    return this.#put(data, (done) => this.#socket.send(data, done));
  }

  ping(payload) {
    return this.#put(payload, (done) => this.#socket.ping(payload, false, done));
  }

  #put(data, write) {
    // A connection that is closing takes nothing more (ws would count what it
    // is given then as buffered for ever).
    if (this.overflowed || this.#socket.readyState !== this.#socket.OPEN) return false;
    const size = (typeof data === 'string' ? Buffer.byteLength(data) : data.length) + maxFrameHeaderBytes;
    if (this.messages >= this.#limits.maxMessages || this.bytes + size > this.#limits.maxBytes) {
      this.overflowed = true;
      this.#tally.overflowed += 1;
      this.#socket.terminate();
      return false;
    }
    this.messages += 1;
    // ws calls back once the message is written, or with an error once it
    // never will be (the connection closed): either way it is no longer held.
    write(() => {
      this.messages -= 1;
    });
    this.#tally.mostBytes = Math.max(this.#tally.mostBytes, this.bytes);
    this.#tally.mostMessages = Math.max(this.#tally.mostMessages, this.messages);
    return true;
  }
}
