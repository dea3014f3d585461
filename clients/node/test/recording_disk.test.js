// A disk that fills up or stalls takes the recording, never the screen: the
// stream, screenshots and close() go on, and what was written still plays.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, readdirSync, rmdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { start } from '../index.js';
import { program, scenario, temporaryFolder } from './support/helpers.js';
import { boxes, probe } from './support/media.js';

// A phone's full screen: about a megabyte of stream a second.
const phone = 'sizes=1170x2532 fps=60';

// A file system of `size` mounted at a new folder, unmounted (and the folder
// removed) after the test; null (and why) where this machine does not let
// the test mount one.
function smallDisk(t, size) {
  const folder = mkdtempSync(join(tmpdir(), 'iphone-screen-node-disk-'));
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', folder], { encoding: 'utf8' });
  if (mounted.error || mounted.status !== 0) {
    rmdirSync(folder);
    return { folder: null, why: (mounted.error?.message ?? mounted.stderr).trim() };
  }
  t.after(() => {
    execFileSync('umount', [folder]);
    rmdirSync(folder);
  });
  return { folder, why: null };
}

test('a full disk stops the recording with ENOSPC, told at once, and what was written before plays', { timeout: 180000 }, async (t) => {
  const { folder, why } = smallDisk(t, '3m');
  if (!folder) {
    t.skip(`mounting a small tmpfs needs root: ${why}`);
    return;
  }
  const file = join(folder, 'screen.mp4');
  const screen = start(program, { ...scenario(phone), iterate: false });
  t.after(() => screen.close());
  const told = [];
  let onceTold;
  const toldPromise = new Promise((resolve) => {
    onceTold = resolve;
  });
  const recording = screen.record(file, {
    onError: (error) => {
      told.push(error);
      onceTold();
    },
  });
  let samples = 0;
  screen.on('message', (message) => (samples += message.isSample ? 1 : 0));
  await toldPromise;
  // The stream goes on after the recording has stopped.
  const since = samples;
  await new Promise((resolve) => screen.on('message', (message) => message.isSample && samples >= since + 30 && resolve()));

  await assert.rejects(recording.stop(), (error) => error === told[0]);
  assert.equal(told.length, 1, 'told once');
  assert.equal(told[0].code, 'ENOSPC');
  assert.ok(told[0] instanceof Error);
  assert.deepEqual(readdirSync(folder), ['screen.mp4']);
  const { frames } = probe(file);
  t.diagnostic(`${frames} frames play of ${since} taken before the disk was full`);
  assert.ok(frames >= 60, `${frames} frames play`);
  assert.notEqual(boxes(file).at(-1), 'mfra', 'cut back to its last complete fragment');
});

test('a disk that stalls holds neither screenshots nor close(), and stop() gives up at its timeout', { timeout: 180000 }, async (t) => {
  const folder = temporaryFolder(t);
  const fifo = join(folder, 'stalled.mp4');
  execFileSync('mkfifo', [fifo]);
  // A reader that never reads: writes block once the pipe is full, as they
  // do on a frozen file system or a share gone away.
  const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
  // Once the test is over, the writer's blocked write fails (EPIPE) and it
  // ends.
  t.after(() => closeSync(reader));

  const screen = start(program, { ...scenario(phone), iterate: false });
  const recording = screen.record(fifo);
  let samples = 0;
  await new Promise((resolve) => {
    screen.on('message', (message) => message.isSample && ++samples === 180 && resolve());
  });
  // Three seconds of a phone's screen are far more than the pipe holds: the
  // writer is stuck.
  for (const name of ['a.png', 'b.png', 'c.png']) {
    assert.equal(await screen.screenshot(join(folder, name), { timeout: 60000 }), true, name);
  }
  const stopped = recording.stop({ timeout: 500 });
  await assert.rejects(stopped, { name: 'TimeoutError', code: 'ETIMEDOUT' });
  const closing = performance.now();
  assert.deepEqual(await screen.close(1000), { status: 0, signal: null, reason: null });
  // A guard against a close() that waits for the disk, not a measure of pace.
  assert.ok(performance.now() - closing < 30000, 'close() did not wait for the disk');
});

test('a recording the program ended does not hold close() past its timeout on a stalled disk', { timeout: 180000 }, async (t) => {
  const folder = temporaryFolder(t);
  const fifo = join(folder, 'stalled.mp4');
  execFileSync('mkfifo', [fifo]);
  const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
  t.after(() => closeSync(reader));

  const screen = start(program, { ...scenario(phone), iterate: false });
  const recording = screen.record(fifo);
  await new Promise((resolve) => {
    let samples = 0;
    screen.on('message', (message) => message.isSample && ++samples === 180 && resolve());
  });
  // close() ends the recording with the program, and waits for its files
  // only while its own timeout lasts.
  const closing = performance.now();
  assert.deepEqual(await screen.close(1000), { status: 0, signal: null, reason: null });
  assert.ok(performance.now() - closing < 30000, 'close() did not wait for the disk');
  await assert.rejects(recording.stop(), { code: 'ETIMEDOUT' });
});

test('a parent whose recording is stuck on a stalled disk still ends, by process.exit() or by running out of work', { timeout: 180000 }, async (t) => {
  const folder = temporaryFolder(t);
  const fifo = join(folder, 'stalled.mp4');
  execFileSync('mkfifo', [fifo]);
  const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
  t.after(() => closeSync(reader));
  const library = new URL('../index.js', import.meta.url).href;
  for (const ending of ['process.exit(0);', '// nothing more to do']) {
    const parentCode = `
      import { start } from ${JSON.stringify(library)};
      const screen = start(${JSON.stringify(program)}, { iterate: false });
      screen.record(${JSON.stringify(fifo)});
      await new Promise((resolve) => {
        let samples = 0;
        screen.on('message', (message) => message.isSample && ++samples === 180 && resolve());
      });
      await screen.close(1000);
      ${ending}
    `;
    const parent = spawnSync(process.execPath, ['--input-type=module', '-e', parentCode], { ...scenario(phone), encoding: 'utf8', timeout: 120000 });
    assert.equal(parent.error, undefined, `${ending}: the parent ended`);
    assert.equal(parent.status, 0, parent.stderr);
  }
});
