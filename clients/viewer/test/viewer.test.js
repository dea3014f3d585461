// The live viewer in headless Chromium (Debian's, driven by playwright-core):
// the page decodes every sample of a stream across a rotation and draws the
// latest on each display refresh; its canvas shows the simulated phone's
// colours whichever way it draws; it stays live when its thread stalls; its
// screenshot button saves into the server's folder; nothing but its own page
// may connect; and when the program ends the page says why, dims the last
// frame, and shows the phone again once the program is back.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { MessageType } from 'iphone-screen';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

import { startViewer } from '../server.js';
import { chromiumArguments, chromiumPath } from './chromium.js';
import { brokenProgram, program, waitFor } from './helpers.js';

let folder;
let browser;
const viewers = [];

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'iphone-screen-viewer-'));
  // playwright-core launches it with a new empty profile of its own, and headless.
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArguments });
});

after(async () => {
  await browser?.close();
  await Promise.all(viewers.map((viewer) => viewer.close()));
  rmSync(folder, { recursive: true, force: true });
});

async function viewerWith(options) {
  const viewer = await startViewer({ program, screenshots: join(folder, `shots-${viewers.length}`), ...options });
  viewers.push(viewer);
  return viewer;
}

async function open(url) {
  const page = await browser.newPage({ viewport: { width: 900, height: 1000 } });
  await page.goto(url);
  return page;
}

const pageStats = (page) =>
  page.evaluate(() => {
    const { stats, canvas } = window.viewer;
    return { ...stats, latencies: stats.latencies.length, pageLatencies: undefined, canvas: [canvas.width, canvas.height] };
  });

test('the page decodes every sample of the stream across a rotation, and draws them', async () => {
  // 240 frames, turning to landscape after 120; then no more. Each comes
  // once the program has taken the one before, and the program starts only
  // once the page is there: a loaded machine slows the stream down but
  // makes the page miss nothing. (The program may still drop a frame.)
  const gate = join(folder, 'gate');
  const handoffs = join(folder, 'handoffs');
  execFileSync('mkfifo', [gate]);
  const viewer = await viewerWith({
    program: '/bin/sh',
    args: ['-c', 'read go < "$0" && exec "$1"', gate, program],
    env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: `sizes=1170x2532,2532x1170@120 frames=240 pace=asap handoffLog=${handoffs}` },
    everySample: true,
  });
  const page = await open(`${viewer.url}?behind=0`);
  await waitFor(() => viewer.stats.pages === 1, 'the page');
  writeFileSync(gate, 'go\n');
  // Every frame handed to the program, and every sample it sent decoded.
  const handedOver = () => (existsSync(handoffs) ? readFileSync(handoffs, 'utf8').split('\n').filter(Boolean).length : 0);
  let seen = null;
  await waitFor(
    async () => {
      seen = { handedOver: handedOver(), server: viewer.stats, page: await pageStats(page) };
      return seen.handedOver === 240 && seen.page.decoded === seen.server.samples;
    },
    () => {
      const { received, decoded, skipped, errors, sessions } = seen.page;
      const page = { received, decoded, skipped, errors, sessions };
      return `every sample decoded: ${seen.handedOver} frames handed over, server ${JSON.stringify(seen.server)}, page ${JSON.stringify(page)}`;
    },
    300000,
  );
  const { samples } = seen.server;
  const stats = seen.page;
  assert.ok(samples > 120, `${samples} samples`);
  assert.deepEqual(stats.errors, []);
  assert.equal(stats.received, samples, 'every sample reached the page');
  assert.equal(stats.skipped, 0);
  // Each display refresh draws the latest frame decoded; the others were
  // replaced before it came.
  await waitFor(async () => {
    const now = await pageStats(page);
    return now.drawn + now.replaced === now.decoded;
  }, 'the last frame drawn');
  const drawn = await pageStats(page);
  assert.ok(drawn.drawn >= 2, `${drawn.drawn} frames drawn`);
  assert.equal(drawn.latencies, drawn.drawn, 'a latency for each frame drawn');
  // A session of the same size as the one before, which a machine too
  // slow for the encoder's effort may start, is decoded as any other and
  // counted once here.
  const sessions = stats.sessions
    .map((s) => [s.width, s.height, /^avc1\.[0-9a-f]{6}$/.test(s.codec)])
    .filter((s, i, all) => i === 0 || s[0] !== all[i - 1][0] || s[1] !== all[i - 1][1]);
  assert.deepEqual(
    sessions,
    [
      [1170, 2532, true],
      [2532, 1170, true],
    ],
  );
  assert.deepEqual(drawn.frameSize, [2532, 1170]);
  const [width, height] = drawn.canvas;
  assert.ok(Math.abs(width / height - 2532 / 1170) < 0.01, `the canvas (${width}x${height}) keeps the frame's shape`);
  await page.close();
});

test("the canvas shows the simulated phone's colours, drawn either way", async () => {
  const viewer = await viewerWith({ env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: 'sizes=2532x1170' } });
  const unit = Math.floor(1170 / 40); // the simulator's layout unit
  const points = {
    'status bar': [[2532 / 2, 4], [20, 20, 24]],
    'the accent in the status bar': [[2532 - 2.5 * unit, 1.5 * unit], [0, 122, 255]],
    'the start block of the frame code (a card colour)': [[7.5 * unit, 1.5 * unit], [255, 255, 255]],
    'background left of the cards': [[5, 1170 / 2], [242, 242, 247]],
  };
  for (const way of ['image', 'own']) {
    const page = await open(`${viewer.url}?draw=${way}`);
    await page.waitForFunction(() => window.viewer.stats.drawn >= 3, null, { timeout: 60000 });
    // Points are in the frame's pixels; the canvas holds fewer, as shown.
    const seen = await page.evaluate((where) => {
      const { canvas, stats } = window.viewer;
      const scale = canvas.width / stats.frameSize[0];
      const context = canvas.getContext('2d');
      const at = (x, y) => [...context.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data.slice(0, 3)];
      return { drawing: stats.drawing, ...Object.fromEntries(Object.entries(where).map(([name, [[x, y]]]) => [name, at(x, y)])) };
    }, points);
    assert.equal(seen.drawing, way);
    const far = Object.entries(points)
      .filter(([name, [, expected]]) => expected.some((value, i) => Math.abs(value - seen[name][i]) > 12))
      .map(([name, [, expected]]) => `${way}: ${name}: ${seen[name]} is not near ${expected}`);
    assert.deepEqual(far, []);
    await page.close();
  }
});

test('a page whose thread stalls drops what it is late for and goes on from a key frame', async () => {
  const viewer = await viewerWith({});
  const page = await open(viewer.url);
  await page.waitForFunction(() => window.viewer.stats.drawn >= 10, null, { timeout: 60000 });
  const skippedBefore = viewer.stats.skipped;
  // The page's thread does nothing else for 1.5 s, as under a heavy load.
  await page.evaluate(() => {
    const until = performance.now() + 1500;
    while (performance.now() < until);
  });
  const drawnAfter = (await pageStats(page)).drawn;
  await page.waitForFunction((drawn) => window.viewer.stats.drawn >= drawn + 10, drawnAfter, { timeout: 60000 });
  const stats = await pageStats(page);
  assert.deepEqual(stats.errors, []);
  assert.ok(viewer.stats.skipped > skippedBefore || stats.skipped > 0, 'samples were skipped to stay live');
  assert.ok(viewer.stats.keyFrameRequests > 0, 'a key frame was asked for');
  await page.close();
});

test('the screenshot button saves a PNG into the folder the server chose', async () => {
  const viewer = await viewerWith({});
  const page = await open(viewer.url);
  await page.waitForFunction(() => window.viewer.stats.drawn >= 1, null, { timeout: 60000 });
  await page.click('#screenshot');
  await page.waitForFunction(() => window.viewer.stats.screenshots.length === 1, null, { timeout: 60000 });
  const [answer] = await page.evaluate(() => window.viewer.stats.screenshots);
  assert.equal(answer.ok, true);
  assert.match(answer.png, /^screen-\d{8}-\d{6}-\d{3}-\d+\.png$/);
  assert.deepEqual(readdirSync(viewer.folder), [answer.png]);
  assert.equal(readFileSync(join(viewer.folder, answer.png)).subarray(1, 4).toString(), 'PNG');
  assert.match(await page.textContent('#status'), new RegExp(`saved ${answer.png.replace(/\./g, '\\.')}`));
  await page.close();
});

function connect(port, headers) {
  return new Promise((resolveOutcome) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/stream`, { headers });
    socket.on('open', () => {
      socket.close();
      resolveOutcome('open');
    });
    socket.on('unexpected-response', (_, response) => resolveOutcome(response.statusCode));
    socket.on('error', (error) => resolveOutcome(error.message));
  });
}

function get(port, host) {
  return new Promise((resolveStatus, reject) => {
    const call = request({ host: '127.0.0.1', port, path: '/', headers: { host } }, (response) => {
      response.resume();
      resolveStatus(response.statusCode);
    });
    call.on('error', reject);
    call.end();
  });
}

test('only the viewer’s own page may connect, and it listens on 127.0.0.1 only', async () => {
  const viewer = await viewerWith({});
  assert.equal(viewer.address.address, '127.0.0.1');
  const { port } = viewer;
  const own = `http://127.0.0.1:${port}`;
  const cases = [
    [{ origin: own }, 'open'],
    [{ origin: `http://localhost:${port}` }, 'open'],
    [{}, 401],
    [{ origin: 'http://example.com' }, 401],
    [{ origin: `http://127.0.0.1:${port + 1}` }, 401],
    [{ origin: 'null' }, 401],
    [{ origin: own, host: `attacker.example:${port}` }, 401],
  ];
  for (const [headers, outcome] of cases) assert.equal(await connect(port, headers), outcome, JSON.stringify(headers));
  assert.equal(await get(port, `127.0.0.1:${port}`), 200);
  assert.equal(await get(port, `attacker.example:${port}`), 403);
  assert.deepEqual(readdirSync(viewer.folder), []);
  assert.ok(existsSync(viewer.folder));
});

test("the page reads the program's message types from the library's module generated from the protocol", async () => {
  const viewer = await viewerWith({});
  const served = await new Promise((resolveBody, reject) => {
    const call = request({ host: '127.0.0.1', port: viewer.port, path: '/protocol.js' }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolveBody({ type: response.headers['content-type'], body: Buffer.concat(chunks) }));
    });
    call.on('error', reject);
    call.end();
  });
  assert.match(served.type, /^text\/javascript/);
  assert.deepEqual(served.body, readFileSync(new URL('../../node/src/protocol.js', import.meta.url)));
  const page = await open(viewer.url);
  const seen = await page.evaluate(async () => ({ ...(await import('/protocol.js')).MessageType }));
  assert.deepEqual(seen, { ...MessageType });
  await page.close();
});

test('when the program ends, the page says why and dims the last frame; the phone comes back with the program', async () => {
  const viewer = await viewerWith({ env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: 'unplugAfter=120' } });
  const page = await open(viewer.url);
  await page.waitForFunction(() => window.viewer.stats.endings.length > 0, null, { timeout: 60000 });
  const [ending] = await page.evaluate(() => window.viewer.stats.endings);
  assert.deepEqual(ending, {
    reason: 'unplugged',
    status: 'no-iphone: The iPhone was unplugged.',
    text: 'The iPhone was unplugged.\nStarting iphone-screen again in 1 s…',
    dimmed: true,
    button: 'disabled',
  });
  // Started again: a new session, drawn live and no longer dimmed (seen at
  // once, before the program's next unplug).
  const before = await pageStats(page);
  await page.waitForFunction(
    ([sessions, drawn]) => {
      const { stats } = window.viewer;
      const dimmed = document.getElementById('glass').classList.contains('ended');
      return stats.sessions.length > sessions && stats.ended === null && stats.drawn > drawn && !dimmed;
    },
    [before.sessions.length, before.drawn],
    { timeout: 60000 },
  );
  assert.ok(viewer.stats.starts >= 2);
  await page.close();
});

test("the page shows the program's error report", async () => {
  const viewer = await viewerWith({ env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: 'status=denied' } });
  const page = await open(viewer.url);
  await page.waitForFunction(() => window.viewer.stats.endings.length > 0, null, { timeout: 60000 });
  const [ending] = await page.evaluate(() => window.viewer.stats.endings);
  const detail = "macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as.";
  // The page may have joined after the first end: the wait is any step of the back-off.
  const { text, ...shown } = ending;
  assert.deepEqual(shown, { reason: 'camera-denied', status: `camera: ${detail}`, dimmed: true, button: 'disabled' });
  assert.match(text, /^macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as\.\nStarting iphone-screen again in [1-5] s…$/);
  await page.close();
});

test('a program whose stream no decoder takes leaves the page working', async () => {
  const viewer = await viewerWith({ program: process.execPath, args: [brokenProgram, 'bogus-session'] });
  const page = await open(viewer.url);
  await page.waitForFunction(() => window.viewer.stats.sessions.length === 1 && window.viewer.stats.errors.length > 0, null, {
    timeout: 60000,
  });
  const stats = await pageStats(page);
  assert.equal(stats.drawn, 0);
  assert.match(await page.textContent('#status'), /^decoder: /);
  assert.equal(await page.textContent('#size'), '390×844');
  await page.close();
});
