#!/usr/bin/env node
// Measures the live viewer in headless Chromium: the frame rate the page
// draws and the latency from the server reading a message to the page
// drawing its frame, with the simulated iPhone at its own size (1170x2532,
// 60 fps) unless IPHONE_SCREEN_SIM_SCENARIO says otherwise.
//
//   node clients/viewer/measure.js [--seconds S] [--draw image|own] [--screenshot PAGE.png] [--bench]
//
// --draw makes the page draw only that way (drawImage, or its own scaling)
// instead of choosing; --bench prints only `name: value` lines on standard
// output, for scripts/bench (the load average goes to standard error).

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { startViewer } from './server.js';
import { chromiumArguments, chromiumPath } from './test/chromium.js';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const seconds = Number(option('--seconds', '10'));
const screenshot = option('--screenshot', null);
const draw = option('--draw', null);
const bench = argv.includes('--bench');
const warmUp = 3;
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const folder = mkdtempSync(join(tmpdir(), 'iphone-screen-measure-'));
const viewer = await startViewer({
  program: process.env.IPHONE_SCREEN_PROGRAM ?? join(repository, 'build/iphone-screen-sim'),
  screenshots: folder,
});
const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArguments });
const page = await browser.newPage({ viewport: { width: 700, height: 1000 } });
await page.goto(draw ? `${viewer.url}?draw=${draw}` : viewer.url);

const lists = ['latencies', 'pageLatencies', 'decodeTimes', 'drawTimes'];
const snapshot = async () => ({
  at: Date.now(),
  server: viewer.stats,
  ...(await page.evaluate((names) => {
    const { stats } = window.viewer;
    const lengths = Object.fromEntries(names.map((name) => [name, stats[name].length]));
    return {
      drawn: stats.drawn,
      decoded: stats.decoded,
      skipped: stats.skipped,
      keyFramesAsked: stats.keyFramesAsked,
      drawing: stats.drawing,
      lengths,
      errors: stats.errors,
    };
  }, lists)),
});

const loadBefore = load();
await page.waitForTimeout(warmUp * 1000);
const first = await snapshot();
await page.waitForTimeout(seconds * 1000);
const last = await snapshot();
const loadAfter = load();
const [latencies, pageLatencies, decodeTimes, drawTimes] = await page.evaluate(
  ([names, from, to]) => names.map((name) => window.viewer.stats[name].slice(from[name], to[name])),
  [lists, first.lengths, last.lengths],
);
if (screenshot) await page.screenshot({ path: screenshot });
await browser.close();
await viewer.close();
rmSync(folder, { recursive: true, force: true });

const elapsed = (last.at - first.at) / 1000;
const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};
const drawnPerSecond = (last.drawn - first.drawn) / elapsed;
if (bench) {
  console.log(`viewer latency p50 (ms): ${quantile(latencies, 0.5).toFixed(1)}`);
  console.log(`viewer latency p99 (ms): ${quantile(latencies, 0.99).toFixed(1)}`);
  console.log(`viewer frames drawn per second: ${drawnPerSecond.toFixed(1)}`);
  console.error(`load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadAfter}`);
  process.exit(0);
}
const rows = [
  ['program samples per second (read by the server)', (last.server.samples - first.server.samples) / elapsed],
  ['frames decoded per second', (last.decoded - first.decoded) / elapsed],
  ['frames drawn per second', drawnPerSecond],
  ['samples skipped by the server (page behind)', last.server.skipped - first.server.skipped],
  ['samples skipped by the page (decoder behind)', last.skipped - first.skipped],
  ['key frames asked of the program', last.server.keyFrameRequests - first.server.keyFrameRequests],
  ['latency, server read to frame drawn: p50 (ms)', quantile(latencies, 0.5)],
  ['latency p90 (ms)', quantile(latencies, 0.9)],
  ['latency p99 (ms)', quantile(latencies, 0.99)],
  ['latency max (ms)', quantile(latencies, 1)],
  ['  of which page received to decoded: p50 (ms)', quantile(decodeTimes, 0.5)],
  ['  of which drawing: p50 (ms)', quantile(drawTimes, 0.5)],
  ['  page received to drawn: p50 (ms)', quantile(pageLatencies, 0.5)],
];
console.log(`viewer in headless Chromium, ${elapsed.toFixed(1)} s after ${warmUp} s of warm-up; drawing: ${last.drawing}`);
console.log(`load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadAfter}`);
for (const [name, value] of rows) console.log(`${name.padEnd(50)} ${Number(value).toFixed(1)}`);
if (last.errors.length) console.log(`decoder errors: ${last.errors.join('; ')}`);
