// Closes the WebSockets that stop reading, so that connections nobody reads
// cannot keep pages out (the server takes 16 at once). A connection shows
// that it reads by answering the server's pings: a browser answers them by
// itself, and only once it has read all that came before them, so an open
// page stays whether or not the program is running and has given it anything
// to acknowledge. A pong counts only when it echoes the random payload of one
// of the latest pings, so a client cannot keep itself open by sending pongs
// (or acknowledgements) without reading. A connection that has answered none
// for `idleMs` is terminated.

import { randomBytes } from 'node:crypto';

// Pings go out four times per idle limit: a page that reads has answered
// several by the time the limit could close it, even when the server or the
// page was held up for a while.
const pingsPerLimit = 4;

export class IdlePages {
  #pages = new Map(); // socket -> { outbox, heardAt, pings: payloads not yet answered, oldest first }
  #idleMs;
  #clock;
  #timer = null;
  closed = 0;

  // clock(): milliseconds, for tests that drive time themselves.
  constructor(idleMs, clock = () => performance.now()) {
    this.#idleMs = idleMs;
    this.#clock = clock;
  }

  get pingEveryMs() {
    return this.#idleMs / pingsPerLimit;
  }

  // socket: a ws WebSocket; outbox: its Outbox, through which pings go and
  // count like anything else the page is sent.
  add(socket, outbox) {
    const page = { outbox, heardAt: this.#clock(), pings: [] };
    this.#pages.set(socket, page);
    socket.on('pong', (payload) => this.#heard(page, payload));
    this.#ping(page);
  }

  remove(socket) {
    this.#pages.delete(socket);
  }

  // Closes the connections not heard from for the idle limit, and pings the
  // others.
  check() {
    const now = this.#clock();
    for (const [socket, page] of this.#pages) {
      if (now - page.heardAt >= this.#idleMs) {
        this.#pages.delete(socket);
        this.closed += 1;
        socket.terminate();
      } else {
        this.#ping(page);
      }
    }
  }

  start() {
    // The check runs once this turn of the event loop has read what came in,
    // so that pongs that arrived while the server was held up still count.
    this.#timer = setInterval(() => setImmediate(() => this.#timer && this.check()), this.pingEveryMs);
  }

  stop() {
    clearInterval(this.#timer);
    this.#timer = null;
  }

  #heard(page, payload) {
    const answered = page.pings.findIndex((ping) => ping.equals(payload));
    if (answered === -1) return;
    // The pings before it were read too.
    page.pings.splice(0, answered + 1);
    page.heardAt = this.#clock();
  }

  #ping(page) {
    const payload = randomBytes(8);
    page.pings.push(payload);
    // One that has not answered this many is closed before it could.
    if (page.pings.length > pingsPerLimit + 1) page.pings.shift();
    page.outbox.ping(payload);
  }
}
