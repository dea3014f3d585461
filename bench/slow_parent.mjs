// A parent slower than the stream, through the Node.js library: the simulated
// phone at 640x360 and 60 fps for 600 frames, a parent that takes 40 ms per
// sample. Prints, for the library's defaults and for an unbounded queue (the
// library before it was bounded), how long after the phone's last frame the
// parent took its last sample (below 0 when the last frames never came: the
// program ends at the unplug without waiting for the encoder), how long the
// samples it took had waited since they were read, the samples it handled and
// the ones discarded, and its peak resident memory; one `name: value` line
// per figure.
//
//   node bench/slow_parent.mjs [PROGRAM]    (default build/iphone-screen-sim,
//                                            or IPHONE_SCREEN_PROGRAM)
//
// Both clocks are CLOCK_MONOTONIC: the simulator's handoff log, and
// process.hrtime.bigint() on Linux.

import { fork } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const here = dirname(fileURLToPath(import.meta.url));
const repository = resolve(here, '..');
const frames = 600;
const handlingMs = 40;

// One parent, in a process of its own so that its peak memory is its own.
async function parent(program, maxQueued, handoffLog) {
  const { start } = await import(join(repository, 'clients/node/index.js'));
  const screen = start(program, {
    maxQueued,
    env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: `sizes=640x360 fps=60 unplugAfter=${frames} handoffLog=${encodeURIComponent(handoffLog)}` },
  });
  let handled = 0;
  let lastTaken = 0n;
  let waited = 0; // ms the samples taken had waited since they were read
  let longestWait = 0;
  try {
    for await (const message of screen) {
      if (!message.isSample) continue;
      lastTaken = process.hrtime.bigint();
      const wait = performance.now() - message.time;
      waited += wait;
      longestWait = Math.max(longestWait, wait);
      handled += 1;
      await sleep(handlingMs);
    }
  } catch (error) {
    if (error.reason !== 'unplugged') throw error;
  }
  process.send({
    handled,
    dropped: screen.dropped,
    lastTaken: String(lastTaken),
    meanWait: waited / handled,
    longestWait,
    peakKiB: process.resourceUsage().maxRSS,
  });
}

async function run(program, label, maxQueued) {
  const folder = mkdtempSync(join(tmpdir(), 'slow-parent-'));
  const handoffLog = join(folder, 'handoff.log');
  try {
    const child = fork(fileURLToPath(import.meta.url), ['--parent', program, String(maxQueued), handoffLog]);
    const result = await new Promise((done, fail) => {
      child.once('message', done);
      child.once('exit', (status) => fail(new Error(`the parent ended with status ${status}`)));
    });
    const handoffs = readFileSync(handoffLog, 'utf8').trim().split('\n');
    const lastFrame = BigInt(handoffs.at(-1).split(' ')[1]);
    const lag = Number(BigInt(result.lastTaken) - lastFrame) / 1e9;
    console.log(`slow parent ${label}: lag after the last frame (s): ${lag.toFixed(3)}`);
    console.log(`slow parent ${label}: frames handed over: ${handoffs.length}`);
    console.log(`slow parent ${label}: samples handled: ${result.handled}`);
    console.log(`slow parent ${label}: mean wait of a sample for the parent (ms): ${result.meanWait.toFixed(1)}`);
    console.log(`slow parent ${label}: longest wait of a sample for the parent (ms): ${result.longestWait.toFixed(1)}`);
    console.log(`slow parent ${label}: samples discarded: ${result.dropped}`);
    console.log(`slow parent ${label}: peak resident memory (MB): ${(result.peakKiB / 1024).toFixed(1)}`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--parent') {
  const [program, maxQueued, handoffLog] = process.argv.slice(3);
  await parent(program, Number(maxQueued), handoffLog);
} else {
  const program = process.argv[2] ?? process.env.IPHONE_SCREEN_PROGRAM ?? join(repository, 'build/iphone-screen-sim');
  await run(program, 'defaults', 2);
  await run(program, 'unbounded', Infinity);
}
