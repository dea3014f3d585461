// Recordings: MP4 files that decode, one per encoder session, timed by the
// samples' arrival, with every frame the program sent from the first key
// frame on.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { start } from '../index.js';
import { Recording, sessionPath } from '../src/recording.js';
import { program, scenario, temporaryFolder } from './support/helpers.js';


function probe(file) {
  const complaints = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(complaints, '', `${file} decodes without a complaint`);
  const probed = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=width,height,nb_read_frames:format=duration', '-of', 'json', file], {
      encoding: 'utf8',
    }),
  );
  const [stream] = probed.streams;
  return { width: stream.width, height: stream.height, frames: Number(stream.nb_read_frames), duration: Number(probed.format.duration) };
}

test('the files of a rotation: STEM-N.EXT beside the first', () => {
  assert.equal(sessionPath('a/screen.mp4', 1), 'a/screen.mp4');
  assert.equal(sessionPath('a/screen.mp4', 2), 'a/screen-2.mp4');
  assert.equal(sessionPath('a.b/screen', 3), 'a.b/screen-3');
  assert.equal(sessionPath('a/.mp4', 2), 'a/.mp4-2');
});

test('a parent that only records gets every frame in files that decode, each lasting the time it recorded', async (t) => {
  const folder = temporaryFolder(t);
  const path = join(folder, 'screen.mp4');
  // The default bound of the iterator discards samples nobody takes; the
  // recording takes them before that.
  const screen = start(program, scenario('sizes=320x240,240x320@60 fps=60 unplugAfter=150'));
  const recording = screen.record(path);
  const sessions = [];
  screen.on('message', (message) => {
    if (message.name === 'configuration') sessions.push({ session: message.session, start: message.time, samples: 0, first: null });
    if (!message.isSample) return;
    const current = sessions.at(-1);
    current.first ??= message.time;
    current.samples += 1;
  });
  let endedAt = null;
  screen.on('exit', () => (endedAt = performance.now()));
  await assert.rejects(screen.exited, (error) => error.reason === 'unplugged');
  const result = await recording.stop();

  assert.deepEqual(result.files, [path, join(folder, 'screen-2.mp4')]);
  assert.equal(result.dropped, 0);
  assert.equal(result.frames, sessions[0].samples + sessions[1].samples);
  for (const [i, file] of result.files.entries()) {
    const { session, first, samples } = sessions[i];
    const until = i === 0 ? sessions[1].start : endedAt;
    const probed = probe(file);
    assert.deepEqual([probed.width, probed.height, probed.frames], [session.width, session.height, samples], file);
    const wall = (until - first) / 1000;
    assert.ok(Math.abs(probed.duration - wall) <= 0.01, `${file}: ${probed.duration} s for ${wall.toFixed(3)} s recorded`);
  }
});

test('a recording started mid-stream begins at the next key frame and ends at stop()', async (t) => {
  const folder = temporaryFolder(t);
  const live = start(program, scenario('sizes=320x240 fps=60'));
  t.after(() => live.close());
  let before = 0;
  await new Promise((resolve) => live.on('message', (m) => m.isSample && ++before === 20 && resolve()));
  const recording = live.record(join(folder, 'mid.mp4'));
  let recorded = 0;
  const stopped = await new Promise((resolve) => {
    live.on('message', (m) => {
      if (!m.isSample || (recorded === 0 && !m.isKey)) return;
      if (++recorded === 30) resolve(recording.stop());
    });
  });
  assert.deepEqual(stopped, { files: [join(folder, 'mid.mp4')], frames: 30, dropped: 0 });
  assert.equal(probe(stopped.files[0]).frames, 30);
});

test('a recording that cannot write ends with the error, and the stream goes on', async (t) => {
  const folder = temporaryFolder(t);
  const screen = start(program, scenario('sizes=320x240 fps=60'));
  t.after(() => screen.close());
  const recording = screen.record(join(folder, 'missing', 'screen.mp4'));
  let samples = 0;
  for await (const message of screen) if (message.isSample && ++samples === 30) break;
  await assert.rejects(recording.stop(), { code: 'ENOENT' });
  assert.ok(recording.error);
  assert.equal(samples, 30, 'the stream went on');
  assert.throws(() => screen.record(''), TypeError);
});

test('a recording into a named pipe that nothing reads fails instead of waiting for a reader', async (t) => {
  const fifo = join(temporaryFolder(t), 'screen.mp4');
  execFileSync('mkfifo', [fifo]);
  const screen = start(program, { ...scenario('sizes=320x240 fps=60'), iterate: false });
  t.after(() => screen.close());
  const recording = screen.record(fifo);
  await new Promise((resolve) => {
    let samples = 0;
    screen.on('message', (message) => message.isSample && ++samples === 10 && resolve());
  });
  const outcome = await Promise.race([recording.stop().then(() => 'stopped', (error) => error.code), sleep(10000, 'still waiting')]);
  // A reader lets a waiting open go on, so that this process can end.
  if (outcome === 'still waiting') closeSync(openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK));
  assert.equal(outcome, 'ENXIO');
});

test('a recording whose disk falls behind leaves out samples up to a key frame, its memory bounded', async () => {
  // A writer that takes no sample until the test lets it catch up.
  let behind = true;
  const waiting = [];
  const written = [];
  const openFile = async () => ({
    add: (payload, key) =>
      new Promise((resolve) => {
        const write = () => {
          written.push(key ? 'K' : 'd');
          resolve();
        };
        if (behind) waiting.push(write);
        else write();
      }),
    close: async () => {},
    cancel: async () => {},
  });
  let asked = 0;
  const recording = new Recording('fake.mp4', { openFile, onKeyFrameWanted: () => (asked += 1) });
  const session = { index: 1, width: 2, height: 2, configuration: Buffer.from([1]), codec: 'avc1.640033' };
  let time = 0;
  const sample = (isKey) => ({ name: isKey ? 'keyFrame' : 'deltaFrame', isSample: true, isKey, payload: Buffer.alloc(1 << 20), time: (time += 16), session });
  recording.take({ name: 'configuration', isSample: false, isKey: false, payload: session.configuration, time, session });
  recording.take(sample(true));
  for (let i = 0; i < 40; ++i) recording.take(sample(false));
  recording.take(sample(true)); // still too far behind: left out too
  assert.equal(asked, 1, 'a key frame asked for once');
  // 32 MiB wait to be written: the 33rd sample on is left out.
  assert.equal(recording.dropped, 9);
  // The disk catches up; the next key frame starts again.
  behind = false;
  for (const write of waiting.splice(0)) write();
  await new Promise((resolve) => setImmediate(resolve));
  const before = recording.dropped;
  recording.take(sample(false));
  recording.take(sample(true));
  recording.take(sample(false));
  const result = await recording.stop();
  assert.equal(result.dropped, before + 1, 'the delta before the key frame is left out');
  assert.equal(written.join(''), `K${'d'.repeat(41 - before)}Kd`);
  assert.equal(result.frames, written.length);
});
