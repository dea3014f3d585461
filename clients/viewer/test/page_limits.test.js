// What one connection may cost the server: everything it is sent counts
// against its limits (answers, texts, samples and pings alike) and past them
// it is closed; a connection that does not read is closed after the idle
// limit, so that connections nobody reads cannot keep pages out, while a page
// that reads stays whether or not the program runs.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { IdlePages } from '../lib/idle_pages.js';
import { Outbox, OutboxTally, outboxLimits } from '../lib/outbox.js';
import { startViewer } from '../server.js';
import { clientFrame, guard, pageSocket, program, unreadWebSocket, waitFor } from './helpers.js';

let folder;
const viewers = [];

before(() => {
  folder = mkdtempSync(join(tmpdir(), 'iphone-screen-viewer-limits-'));
});

after(async () => {
  await Promise.all(viewers.map((viewer) => viewer.close()));
  rmSync(folder, { recursive: true, force: true });
});

async function viewerWith(options) {
  const viewer = await startViewer({ program, screenshots: join(folder, `shots-${viewers.length}`), ...options });
  viewers.push(viewer);
  return viewer;
}

// A ws WebSocket as the outbox sees it: what it is given stays buffered
// until `written()`, as when the page reads nothing.
class HeldSocket {
  OPEN = 1;
  readyState = 1;
  bufferedAmount = 0;
  held = [];
  terminated = 0;

  send(data, done) {
    this.#hold(typeof data === 'string' ? Buffer.byteLength(data) : data.length, done);
  }

  ping(payload, mask, done) {
    this.#hold(payload.length, done);
  }

  terminate() {
    this.terminated += 1;
    this.readyState = 3;
  }

  // The system has taken everything given so far.
  written() {
    for (const { bytes, done } of this.held.splice(0)) {
      this.bufferedAmount -= bytes;
      done();
    }
  }

  #hold(size, done) {
    // ws's header for a short unmasked message.
    const bytes = size + 2;
    this.bufferedAmount += bytes;
    this.held.push({ bytes, done });
  }
}

test('everything a page is sent counts against its limits, and past them its connection is closed', () => {
  const answer = JSON.stringify({ png: null, ok: false, busy: true, error: 'busy' });
  const sample = Buffer.alloc(300);
  const cases = [
    // name, limits, what is sent, how many are sent before the connection is closed
    ['answers past the message limit', { maxBytes: 1 << 20, maxMessages: 4 }, () => answer, 4],
    ['samples past the byte limit', { maxBytes: 1000, maxMessages: 100 }, () => sample, 3],
    ['pings past the message limit', { maxBytes: 1 << 20, maxMessages: 3 }, () => randomBytes(8), 3],
    ['texts, samples and pings together', { maxBytes: 1 << 20, maxMessages: 5 }, (i) => [answer, sample, randomBytes(8)][i % 3], 5],
  ];
  for (const [name, limits, message, fits] of cases) {
    const socket = new HeldSocket();
    const tally = new OutboxTally();
    const outbox = new Outbox(socket, tally, limits);
    const sent = [];
    for (let i = 0; i < fits + 3; ++i) {
      const data = message(i);
      sent.push(typeof data === 'string' || data.length !== 8 ? outbox.send(data) : outbox.ping(data));
    }
    assert.deepEqual(sent, [...Array(fits).fill(true), false, false, false], name);
    assert.equal(socket.terminated, 1, `${name}: closed once`);
    assert.equal(tally.overflowed, 1, name);
    assert.ok(tally.mostMessages <= limits.maxMessages && tally.mostBytes <= limits.maxBytes, name);
    assert.equal(socket.held.length, fits, `${name}: nothing more given to ws`);
  }
});

test('what the system has taken no longer counts, and a closing connection is given nothing', () => {
  const socket = new HeldSocket();
  const tally = new OutboxTally();
  const outbox = new Outbox(socket, tally, { maxBytes: 1 << 20, maxMessages: 4 });
  for (let round = 0; round < 10; ++round) {
    for (let i = 0; i < 4; ++i) assert.equal(outbox.send('{"program":{"state":"running"}}'), true, `round ${round}`);
    assert.equal(outbox.messages, 4);
    socket.written();
    assert.equal(outbox.messages, 0);
  }
  assert.equal(socket.terminated, 0);
  assert.equal(tally.mostMessages, 4);
  // The page went away: ws would count what it is given then for ever.
  socket.readyState = 2;
  assert.equal(outbox.send('{"png":null}'), false);
  assert.equal(socket.bufferedAmount, 0);
  assert.equal(socket.terminated, 0);
  assert.equal(tally.overflowed, 0);
});

// A page's connection as IdlePages sees it.
class PageConnection extends EventEmitter {
  terminated = false;
  pings = []; // payloads it was sent
  outbox = { ping: (payload) => this.pings.push(payload) };

  terminate() {
    this.terminated = true;
  }
}

test('a connection that answers no ping for the idle limit is closed; one that reads stays', () => {
  // What each connection does after each check: `pong(page)` is the
  // payload it answers with, or null.
  const cases = [
    ['silent', () => null, 1000],
    ['answers every ping', (page) => page.pings.at(-1), null],
    ['answers each ping a check late', (page) => page.pings.at(-2) ?? null, null],
    ['sends pongs of its own', () => randomBytes(8), 1000],
    ['repeats its first answer', (page) => page.pings[0], 1000],
    ['answers, then stops reading', (page) => (page.pings.length <= 3 ? page.pings.at(-1) : null), 1500],
  ];
  for (const [name, pong, closedAt] of cases) {
    let now = 0;
    const idle = new IdlePages(1000, () => now);
    const page = new PageConnection();
    idle.add(page, page.outbox);
    let seenClosedAt = null;
    for (now = 0; now <= 5000 && seenClosedAt === null; now += idle.pingEveryMs) {
      if (now > 0) idle.check();
      if (page.terminated) seenClosedAt = now;
      else {
        const payload = pong(page);
        if (payload) page.emit('pong', payload);
      }
    }
    assert.equal(seenClosedAt, closedAt, name);
    assert.equal(idle.closed, closedAt === null ? 0 : 1, name);
  }
});

// Writes `{"screenshot":true}` requests on `socket` as fast as it takes them,
// until it is closed or `most` are written; resolves with how many were.
async function floodScreenshots(socket, most) {
  const perWrite = 1000;
  const batch = Buffer.concat(Array.from({ length: perWrite }, () => clientFrame(1, Buffer.from('{"screenshot":true}'))));
  let closed = false;
  socket.whenClosed.then(() => (closed = true));
  let written = 0;
  while (!closed && written < most) {
    written += perWrite;
    if (!socket.write(batch)) await Promise.race([new Promise((drained) => socket.once('drain', drained)), socket.whenClosed]);
  }
  return written;
}

test('a client that floods requests and reads nothing is closed once its answers pile up, and the server goes on', async () => {
  const viewer = await viewerWith({});
  const hostile = await unreadWebSocket(viewer.port);
  const written = await guard(floodScreenshots(hostile, 1000000), 'the flood', 120000);
  await guard(hostile.whenClosed, 'the end of the connection');
  assert.ok(written < 1000000, 'closed before all its requests were written');
  await waitFor(() => viewer.stats.pages === 0, 'the connection gone from the server');
  const { closedHolding, closedIdle, mostHeldBytes, mostHeldMessages, screenshotsRefused } = viewer.stats;
  assert.equal(closedHolding, 1);
  assert.equal(closedIdle, 0);
  // Its answers (small ones) reached the message limit, never the byte limit.
  assert.equal(mostHeldMessages, outboxLimits.maxMessages);
  assert.ok(mostHeldBytes <= outboxLimits.maxBytes, `${mostHeldBytes} bytes held`);
  assert.ok(screenshotsRefused > outboxLimits.maxMessages, `${screenshotsRefused} answered busy`);
  // Another page is served as before.
  const page = pageSocket(viewer.port);
  await page.opened;
  await waitFor(() => page.samples.length > 0, 'the stream on another page');
  page.close();
});

test('connections that neither read nor send, or send without reading, are closed after the idle limit, and a page gets in', async () => {
  const viewer = await viewerWith({ idleMs: 3000 });
  // As many as the server takes: half send nothing at all, half send
  // acknowledgements and pongs of their own but read nothing.
  const hostile = [];
  for (let i = 0; i < 16; ++i) {
    const socket = await unreadWebSocket(viewer.port);
    if (i % 2) {
      const talk = setInterval(() => {
        socket.write(clientFrame(1, Buffer.from(`{"received":${i}}`)));
        socket.write(clientFrame(0xa, randomBytes(8)));
      }, 100);
      socket.whenClosed.then(() => clearInterval(talk));
    }
    hostile.push(socket);
  }
  try {
    await waitFor(() => viewer.stats.closedIdle === 16, () => `the idle connections closed (${viewer.stats.closedIdle} of 16)`);
    // The clients read now, and so see their connections' ends.
    for (const socket of hostile) socket.resume();
    await guard(Promise.all(hostile.map((socket) => socket.whenClosed)), 'their ends, seen by the clients');
    assert.equal(viewer.stats.closedHolding, 0);
    const page = pageSocket(viewer.port);
    await page.opened;
    await waitFor(() => page.samples.length > 0, 'the stream on the new page');
    page.close();
  } finally {
    for (const socket of hostile) socket.destroy();
  }
});

test('pages that read stay open while the program is not running, and keep a 17th out', async () => {
  // The program ends at once, time after time: the pages are sent no samples
  // and have nothing to acknowledge.
  const viewer = await viewerWith({ idleMs: 3000, env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: 'status=denied' } });
  const pages = Array.from({ length: 16 }, () => pageSocket(viewer.port));
  const pings = new Map(pages.map((page) => [page, 0]));
  for (const page of pages) page.on('ping', () => pings.set(page, pings.get(page) + 1));
  try {
    await Promise.all(pages.map((page) => page.opened));
    // Three idle limits' worth of pings, answered by the client by itself.
    await waitFor(
      () => [...pings.values()].every((count) => count >= 12),
      () => `pings on every page (${[...pings.values()].join(', ')})`,
    );
    assert.equal(viewer.stats.closedIdle, 0);
    assert.ok(pages.every((page) => page.readyState === page.OPEN));
    assert.ok(pages.every((page) => page.samples.length === 0));
    assert.ok(pages.every((page) => page.texts.some((text) => text.program?.state === 'ended')), "the program's end told to every page");
    await assert.rejects(pageSocket(viewer.port).opened, /refused: 503/);
  } finally {
    for (const page of pages) page.close();
  }
});
