// Recordings: fragmented MP4 files that decode, one per encoder session,
// timed by the samples' arrival in ticks, with every frame the program sent
// from the first key frame on.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, lstatSync, mkdirSync, openSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { limits, start } from '../index.js';
import { Recording } from '../src/recording.js';
import { SampleClock, sessionPath, timescale } from '../src/recording_rules.js';
import { program, repository, scenario, temporaryFolder } from './support/helpers.js';
import { boxes, decodeTimes, probe } from './support/media.js';

test('the files of a rotation: STEM-n.SUFFIX beside the first, from the last component', () => {
  const cases = [
    ['a/screen.mp4', 2, 'a/screen-2.mp4'],
    ['a/screen.mp4', 1, 'a/screen.mp4'],
    ['out.d/screen', 2, 'out.d/screen-2'],
    ['out.d/screen.tar.mp4', 3, 'out.d/screen.tar-3.mp4'],
    ['a/.mp4', 2, 'a/.mp4-2'], // its only dot is its first character: no suffix
    ['a/..mp4', 2, 'a/.-2.mp4'],
    ['screen.mp4', 2, 'screen-2.mp4'],
    ['./a//screen.mp4', 2, './a//screen-2.mp4'], // not normalised: beside the first, as written
    ['/abs/x y.é.mp4', 12, '/abs/x y.é-12.mp4'],
  ];
  for (const [path, n, file] of cases) assert.equal(sessionPath(path, n), file, `${path} #${n}`);
});

test('sample times: ticks from the first sample, rounded, strictly increasing, the last at least a tick long', () => {
  const clock = new SampleClock(1000);
  const tickMs = 1000 / timescale;
  const arrivals = [1000, 1000 + tickMs * 0.4, 1000 + tickMs * 0.6, 1000 + tickMs * 5.49, 1000 + tickMs * 5.2, 1000 + tickMs * 5.2, 1000 + tickMs * 9];
  // Rounded to the nearest tick, but never on or before the one before:
  // a burst read at once (or a clock that went back) is spread a tick apart.
  assert.deepEqual(
    arrivals.map((arrival) => clock.tick(arrival)),
    [0, 1, 2, 5, 6, 7, 9],
  );
  assert.equal(clock.end(1000 + tickMs * 9), 10, 'the last sample lasts a tick at least');
  assert.equal(clock.end(1000 + tickMs * 20.4), 20);
});

// The rule of sample times, written out again: the tick of each arrival,
// from the first, rounded, each at least one after the one before.
function expectedTicks(arrivals) {
  const ticks = [];
  for (const arrival of arrivals) {
    const rounded = Math.round(((arrival - arrivals[0]) * timescale) / 1000);
    ticks.push(ticks.length === 0 ? 0 : Math.max(rounded, ticks.at(-1) + 1));
  }
  return ticks;
}

test('a parent that only records gets every frame in fragmented files that decode, timed by arrival', async (t) => {
  const folder = temporaryFolder(t);
  const path = join(folder, 'screen.mp4');
  // The default bound of the iterator discards samples nobody takes; the
  // recording takes them before that.
  const screen = start(program, scenario('sizes=320x240,240x320@150 fps=60 unplugAfter=300'));
  const recording = screen.record(path);
  const sessions = [];
  screen.on('message', (message) => {
    if (message.name === 'configuration') sessions.push({ session: message.session, start: message.time, arrivals: [] });
    if (message.isSample) sessions.at(-1).arrivals.push(message.time);
  });
  let endedAt = null;
  screen.on('exit', () => (endedAt = performance.now()));
  await assert.rejects(screen.exited, (error) => error.reason === 'unplugged');
  const result = await recording.stop();

  assert.deepEqual(result.files, [path, join(folder, 'screen-2.mp4')]);
  assert.equal(result.dropped, 0);
  assert.equal(result.frames, sessions[0].arrivals.length + sessions[1].arrivals.length);
  for (const [i, file] of result.files.entries()) {
    const { session, arrivals } = sessions[i];
    const probed = probe(file);
    assert.deepEqual([probed.width, probed.height, probed.frames], [session.width, session.height, arrivals.length], file);
    const ticks = expectedTicks(arrivals);
    assert.deepEqual(decodeTimes(file), ticks, `${file}: each sample at the tick of its arrival`);
    // The last sample lasts until the file ends: the next session's record,
    // or the program's end (read a moment before 'exit').
    const until = i === 0 ? sessions[1].start : endedAt;
    const end = Math.max(Math.round(((until - arrivals[0]) * timescale) / 1000), ticks.at(-1) + 1);
    const lasts = Math.round(probed.duration * timescale);
    assert.ok(i === 0 ? lasts === end : Math.abs(lasts - end) <= 1, `${file}: ends at tick ${lasts}, not ${end}`);
    // The index first, then fragments, each from a key frame (asked for
    // once a fragment is a second long): 2.5 s of stream make 3 or more.
    const kinds = boxes(file);
    assert.deepEqual(kinds.slice(0, 2), ['ftyp', 'moov']);
    assert.ok(kinds.filter((kind) => kind === 'moof').length >= 3, kinds.join(' '));
    assert.equal(kinds.at(-1), 'mfra', 'finished');
  }
});

test('under load, samples read in bursts still get strictly increasing times', async (t) => {
  const folder = temporaryFolder(t);
  // As fast as the program encodes: samples come in bursts, many in one read.
  const screen = start(program, { ...scenario('sizes=320x240 pace=asap'), iterate: false });
  const recording = screen.record(join(folder, 'burst.mp4'));
  let samples = 0;
  let sameRead = 0; // samples read together with the one before
  let last = null;
  await new Promise((resolve) => {
    screen.on('message', (message) => {
      if (!message.isSample) return;
      if (message.time === last) sameRead += 1;
      last = message.time;
      if (++samples === 300) resolve();
    });
  });
  await screen.close();
  const { files, frames } = await recording.stop();
  assert.equal(frames, samples);
  assert.ok(sameRead > 0, 'some samples came in one read');
  assert.equal(probe(files[0]).frames, frames);
  const times = decodeTimes(files[0]);
  assert.equal(times.length, frames);
  assert.ok(
    times.every((time, i) => i === 0 || time > times[i - 1]),
    'decode times strictly increase',
  );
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

test('out.d/screen: a rotation into a path without a suffix, inside a folder with a dot', async (t) => {
  const folder = join(temporaryFolder(t), 'out.d');
  mkdirSync(folder);
  const screen = start(program, { ...scenario('sizes=320x240,240x320@40 fps=60 unplugAfter=80'), iterate: false });
  const recording = screen.record(join(folder, 'screen'));
  await screen.exited.catch(() => {});
  const { files } = await recording.stop();
  assert.deepEqual(files, [join(folder, 'screen'), join(folder, 'screen-2')]);
  assert.deepEqual(readdirSync(folder).sort(), ['screen', 'screen-2']);
  assert.deepEqual(files.map((file) => [probe(file).width, probe(file).height]), [
    [320, 240],
    [240, 320],
  ]);
});

test('a recording that never got a frame leaves no file', async (t) => {
  const folder = temporaryFolder(t);
  // Asked for before a first frame that never comes, then ended.
  const screen = start(program, { ...scenario('startDelay=60'), iterate: false });
  const recording = screen.record(join(folder, 'nothing.mp4'));
  await sleep(200);
  await screen.close();
  assert.deepEqual(await recording.stop(), { files: [], frames: 0, dropped: 0 });
  assert.deepEqual(readdirSync(folder), []);
});

test('a recording that cannot write ends with the error, told at once, and the stream goes on', async (t) => {
  const folder = temporaryFolder(t);
  const screen = start(program, scenario('sizes=320x240 fps=60'));
  t.after(() => screen.close());
  const told = [];
  const recording = screen.record(join(folder, 'missing', 'screen.mp4'), { onError: (error) => told.push(error) });
  let samples = 0;
  for await (const message of screen) {
    if (message.isSample) samples += 1;
    if (told.length > 0 && samples >= 30) break;
  }
  await assert.rejects(recording.stop(), (error) => error === told[0] && error.code === 'ENOENT' && error.syscall === 'open');
  assert.equal(told.length, 1, 'told once');
  assert.equal(recording.error, told[0]);
  assert.deepEqual(recording.files, [], 'no file was made');
  assert.ok(samples >= 30, 'the stream went on');
  for (const path of ['', 'a\0b']) assert.throws(() => screen.record(path), TypeError);
  assert.throws(() => screen.record('x.mp4', { onError: 'log' }), TypeError);
  await assert.rejects(screen.record(join(folder, 'x.mp4')).stop({ timeout: -1 }), RangeError);
});

test("odd paths: each recorded to where it leads, or refused with the system's own error", async (t) => {
  const folder = temporaryFolder(t);
  const elsewhere = join(folder, 'elsewhere');
  mkdirSync(elsewhere);
  symlinkSync(join(elsewhere, 'made.mp4'), join(folder, 'dangling.mp4'));
  writeFileSync(join(elsewhere, 'old.mp4'), 'what was there');
  symlinkSync(join(elsewhere, 'old.mp4'), join(folder, 'to-old.mp4'));
  writeFileSync(join(folder, 'a file'), '');
  const cases = [
    { path: join(folder, `${'x'.repeat(300)}.mp4`), code: 'ENAMETOOLONG' },
    { path: folder, code: 'EISDIR' },
    { path: join(folder, 'a file', 'below.mp4'), code: 'ENOTDIR' },
    { path: join(folder, 'line\nfeed, é 😀.mp4'), plays: join(folder, 'line\nfeed, é 😀.mp4') },
    // A link is followed, and stays a link.
    { path: join(folder, 'dangling.mp4'), plays: join(elsewhere, 'made.mp4'), link: true },
    { path: join(folder, 'to-old.mp4'), plays: join(elsewhere, 'old.mp4'), link: true },
  ];
  const screen = start(program, { ...scenario('sizes=320x240 fps=60'), iterate: false });
  t.after(() => screen.close());
  const recordings = cases.map(({ path }) => screen.record(path));
  await new Promise((resolve) => {
    let samples = 0;
    screen.on('message', (message) => message.isSample && ++samples === 60 && resolve());
  });
  const outcomes = await Promise.allSettled(recordings.map((recording) => recording.stop()));
  for (const [i, { path, code, plays, link = false }] of cases.entries()) {
    const outcome = outcomes[i];
    if (code) {
      assert.equal(outcome.reason?.code, code, path);
      continue;
    }
    assert.equal(outcome.status, 'fulfilled', `${path}: ${outcome.reason}`);
    assert.deepEqual(outcome.value.files, [path]);
    assert.equal(probe(plays).frames, outcome.value.frames, path);
    assert.equal(lstatSync(path).isSymbolicLink(), link, path);
  }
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
  const outcome = await Promise.race([recording.stop().then(() => 'stopped', (error) => error.code), sleep(30000, 'still waiting')]);
  // A reader lets a waiting open go on, so that the writer can end.
  if (outcome === 'still waiting') closeSync(openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK));
  assert.equal(outcome, 'ENXIO');
  assert.ok(existsSync(fifo), 'the pipe is left where it was');
});

test('a session whose configuration record cannot be read is an error, and leaves no file', async (t) => {
  const folder = temporaryFolder(t);
  const screen = start(join(repository, 'protocol/conformance/child.py'), { args: ['garbage-configuration'], iterate: false });
  const told = [];
  const recording = screen.record(join(folder, 'screen.mp4'), { onError: (error) => told.push(error) });
  await screen.exited.catch(() => {});
  await assert.rejects(recording.stop(), /configuration record of session 1 cannot be read/);
  assert.equal(told.length, 1);
  assert.deepEqual(readdirSync(folder), []);
});

test('a recording whose disk falls behind leaves out samples up to a key frame, its memory bounded', async () => {
  // A file whose samples reach the disk only when the test says so.
  const added = [];
  let onDisk = () => {};
  const openFile = async (path, session, hooks) => {
    onDisk = hooks.onSamplesWritten;
    return {
      add: async (payload, key) => added.push({ key, bytes: payload.length }),
      finish: async () => {},
      abandon: async () => ({ cut: 0, removed: false }),
    };
  };
  let asked = 0;
  const recording = new Recording('fake.mp4', { openFile, onKeyFrameWanted: () => (asked += 1) });
  const session = { index: 1, width: 2, height: 2, configuration: Buffer.from([1]), codec: 'avc1.640033' };
  const mebibyte = 1 << 20;
  let time = 0;
  const sample = (isKey) => ({ name: isKey ? 'keyFrame' : 'deltaFrame', isSample: true, isKey, payload: Buffer.alloc(mebibyte), time: (time += 1), session });
  recording.take({ name: 'configuration', isSample: false, isKey: false, payload: session.configuration, time, session });
  recording.take(sample(true));
  for (let i = 0; i < 40; ++i) recording.take(sample(false));
  recording.take(sample(true)); // still too far behind: left out too
  const cost = mebibyte + limits.recordingSampleOverheadBytes;
  const backlogSamples = Math.floor(limits.recordingBacklogBytes / cost);
  // Samples are taken while the backlog has room for them (32 MiB: the key
  // frame and 30 deltas, each counting its bytes and what holding it costs);
  // the rest are left out, and a key frame is asked for once. The key frame
  // that comes and finds no room is left out too, and asks for nothing while
  // the backlog is over half full.
  assert.equal(recording.dropped, 42 - backlogSamples);
  assert.equal(asked, 1, 'a key frame asked for once');
  // The disk catches up: the next sample, a delta still left out, asks for
  // a key frame, and the recording goes on from it.
  await new Promise((resolve) => setImmediate(resolve));
  onDisk(backlogSamples * cost);
  const before = recording.dropped;
  recording.take(sample(false));
  assert.equal(asked, 2, 'asked again once the backlog drained to half');
  recording.take(sample(true));
  recording.take(sample(false));
  const result = await recording.stop();
  assert.equal(result.dropped, before + 1, 'the delta before the key frame is left out');
  assert.equal(added.map(({ key }) => (key ? 'K' : 'd')).join(''), `K${'d'.repeat(backlogSamples - 1)}Kd`);
  assert.equal(result.frames, added.length);
});

test('a flood of tiny or empty samples onto a stalled disk is bounded as large ones are', async () => {
  // Holding a sample costs memory whatever its size: each counts its bytes
  // and that cost against the backlog's bound.
  for (const size of [0, 1, 1000]) {
    const openFile = async () => ({ add: async () => {}, finish: async () => {}, abandon: async () => ({ cut: 0, removed: false }) });
    const recording = new Recording('fake.mp4', { openFile });
    const session = { index: 1, width: 2, height: 2, configuration: Buffer.from([1]), codec: 'avc1.640033' };
    const sample = (isKey) => ({ name: isKey ? 'keyFrame' : 'deltaFrame', isSample: true, isKey, payload: Buffer.alloc(size), time: 0, session });
    recording.take({ name: 'configuration', isSample: false, isKey: false, payload: session.configuration, time: 0, session });
    const fit = Math.floor(limits.recordingBacklogBytes / (size + limits.recordingSampleOverheadBytes));
    recording.take(sample(true));
    for (let i = 0; i < fit + 10; ++i) recording.take(sample(false)); // the disk never reports a byte
    assert.equal(recording.dropped, 11, `samples of ${size} bytes`);
    await recording.stop();
  }
});
