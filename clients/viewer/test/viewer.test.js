// The live viewer in headless Chromium (Debian's, driven by playwright-core):
// the page decodes every sample of a few seconds of stream across a rotation
// and draws the latest on each display refresh,
// its canvas shows the simulated phone's colours, its screenshot button saves
// into the server's folder, and nothing but its own page may connect.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';
import WebSocket from 'ws';

import { startViewer } from '../server.js';
import { chromiumArguments, chromiumPath } from './chromium.js';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const program = process.env.IPHONE_SCREEN_PROGRAM ?? join(repository, 'build/iphone-screen-sim');

let folder;
let viewer;
let browser;
let page;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'iphone-screen-viewer-'));
  viewer = await startViewer({
    program,
    // 240 frames, turning to landscape after 120; then no more. Each comes
    // once the program has taken the one before, so a loaded machine slows
    // the stream down instead of dropping most of it.
    env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: 'sizes=1170x2532,2532x1170@120 frames=240 pace=asap' },
    screenshots: join(folder, 'shots'),
  });
  // playwright-core launches it with a new empty profile of its own, and headless.
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArguments });
  page = await browser.newPage({ viewport: { width: 900, height: 1000 } });
  await page.goto(`${viewer.url}?behind=0`);
});

after(async () => {
  await browser?.close();
  await viewer?.close();
  rmSync(folder, { recursive: true, force: true });
});

const pageStats = () =>
  page.evaluate(() => {
    const { stats, canvas } = window.viewer;
    return { ...stats, latencies: stats.latencies.length, pageLatencies: undefined, canvas: [canvas.width, canvas.height] };
  });

test('the page decodes every sample of the stream across a rotation, and draws them', async () => {
  // Done when the program has sent its last frame (no new sample for 2 s)
  // and the page has decoded as many.
  let last = -1;
  let stableSince = Date.now();
  let stats;
  for (const deadline = Date.now() + 120000; Date.now() < deadline; ) {
    await new Promise((r) => setTimeout(r, 250));
    stats = await pageStats();
    if (viewer.stats.samples !== last) {
      last = viewer.stats.samples;
      stableSince = Date.now();
    }
    if (Date.now() - stableSince > 2000 && stats.decoded === viewer.stats.samples) break;
  }
  assert.ok(viewer.stats.samples >= 60, `only ${viewer.stats.samples} samples: the stream did not run`);
  assert.deepEqual(stats.errors, []);
  assert.equal(stats.received, viewer.stats.samples, 'every sample reached the page');
  assert.equal(stats.skipped, 0);
  assert.equal(stats.decoded, stats.received, 'every sample decoded');
  // Each display refresh draws the latest frame decoded; the others were
  // replaced before it came.
  assert.equal(stats.drawn + stats.replaced, stats.decoded);
  assert.ok(stats.drawn >= stats.sessions.length, `${stats.drawn} frames drawn`);
  assert.equal(stats.latencies, stats.drawn, 'a latency for each frame drawn');
  assert.deepEqual(
    stats.sessions.map((s) => [s.width, s.height, /^avc1\.[0-9A-F]{6}$/.test(s.codec)]),
    [
      [1170, 2532, true],
      [2532, 1170, true],
    ],
  );
  assert.deepEqual(stats.frameSize, [2532, 1170]);
  const [width, height] = stats.canvas;
  assert.ok(Math.abs(width / height - 2532 / 1170) < 0.01, `the canvas (${width}x${height}) keeps the frame's shape`);
});

test("the canvas shows the simulated phone's colours", async () => {
  const unit = Math.floor(1170 / 40); // the simulator's layout unit
  const points = {
    'status bar': [[2532 / 2, 4], [20, 20, 24]],
    'the accent in the status bar': [[2532 - 2.5 * unit, 1.5 * unit], [0, 122, 255]],
    'the start block of the frame code (a card colour)': [[7.5 * unit, 1.5 * unit], [255, 255, 255]],
    'background left of the cards': [[5, 1170 / 2], [242, 242, 247]],
  };
  // Points are in the frame's pixels; the canvas may hold fewer, as shown.
  const seen = await page.evaluate((where) => {
    const { canvas, stats } = window.viewer;
    const scale = canvas.width / stats.frameSize[0];
    const context = canvas.getContext('2d');
    const at = (x, y) => [...context.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data.slice(0, 3)];
    return Object.fromEntries(Object.entries(where).map(([name, [[x, y]]]) => [name, at(x, y)]));
  }, points);
  const far = Object.entries(points)
    .filter(([name, [, expected]]) => expected.some((value, i) => Math.abs(value - seen[name][i]) > 12))
    .map(([name, [, expected]]) => `${name}: ${seen[name]} is not near ${expected}`);
  assert.deepEqual(far, []);
});

test('the screenshot button saves a PNG into the folder the server chose', async () => {
  await page.click('#screenshot');
  await page.waitForFunction(() => window.viewer.stats.screenshots.length === 1, null, { timeout: 30000 });
  const [answer] = await page.evaluate(() => window.viewer.stats.screenshots);
  assert.equal(answer.ok, true);
  assert.match(answer.png, /^screen-\d{8}-\d{6}-\d{3}-\d+\.png$/);
  assert.deepEqual(readdirSync(viewer.folder), [answer.png]);
  assert.equal(readFileSync(join(viewer.folder, answer.png)).subarray(1, 4).toString(), 'PNG');
  assert.match(await page.textContent('#status'), new RegExp(`saved ${answer.png.replace(/\./g, '\\.')}`));
});

function connect(headers) {
  return new Promise((resolveOutcome) => {
    const socket = new WebSocket(`ws://127.0.0.1:${viewer.port}/stream`, { headers });
    socket.on('open', () => {
      socket.close();
      resolveOutcome('open');
    });
    socket.on('unexpected-response', (_, response) => resolveOutcome(response.statusCode));
    socket.on('error', (error) => resolveOutcome(error.message));
  });
}

function get(host) {
  return new Promise((resolveStatus, reject) => {
    const call = request({ host: '127.0.0.1', port: viewer.port, path: '/', headers: { host } }, (response) => {
      response.resume();
      resolveStatus(response.statusCode);
    });
    call.on('error', reject);
    call.end();
  });
}

test('only the viewer’s own page may connect, and it listens on 127.0.0.1 only', async () => {
  assert.equal(viewer.address.address, '127.0.0.1');
  const own = `http://127.0.0.1:${viewer.port}`;
  const cases = [
    [{ origin: own }, 'open'],
    [{ origin: `http://localhost:${viewer.port}` }, 'open'],
    [{}, 401],
    [{ origin: 'http://example.com' }, 401],
    [{ origin: `http://127.0.0.1:${viewer.port + 1}` }, 401],
    [{ origin: 'null' }, 401],
    [{ origin: own, host: `attacker.example:${viewer.port}` }, 401],
  ];
  for (const [headers, outcome] of cases) assert.equal(await connect(headers), outcome, JSON.stringify(headers));
  assert.equal(await get(`127.0.0.1:${viewer.port}`), 200);
  assert.equal(await get(`attacker.example:${viewer.port}`), 403);
  // A refused socket asked for nothing: still the one screenshot.
  assert.equal(readdirSync(viewer.folder).length, 1);
  assert.ok(existsSync(viewer.folder));
});

test("the page shows the program's error report", async () => {
  const failing = await startViewer({
    program,
    env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: 'status=denied' },
    screenshots: join(folder, 'failing'),
  });
  const other = await browser.newPage();
  try {
    await other.goto(failing.url);
    await other.waitForFunction(() => window.viewer.stats.ended !== null, null, { timeout: 30000 });
    const ended = await other.evaluate(() => window.viewer.stats.ended);
    assert.deepEqual([ended.kind, ended.status], ['camera', 2]);
    assert.equal(await other.textContent('#status'), `camera: ${ended.detail}`);
  } finally {
    await other.close();
    await failing.close();
  }
});
