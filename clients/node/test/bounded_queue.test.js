// A parent slower than the stream gets the newest frames, a decodable
// sequence, and every non-sample message, in order.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { start } from '../index.js';
import { MessageQueue } from '../src/message_queue.js';
import { fake, program, scenario, temporaryFolder } from './support/helpers.js';

const names = { s: 'size', c: 'configuration', K: 'keyFrame', d: 'deltaFrame', p: 'png' };
function messages(letters) {
  return [...letters].map((letter, i) => ({
    id: `${letter}${i}`,
    name: names[letter],
    isSample: letter === 'K' || letter === 'd',
    isKey: letter === 'K',
    payload: Buffer.alloc(0),
  }));
}

async function drain(queue) {
  queue.end(null);
  const taken = [];
  for (;;) {
    const { value, done } = await queue.next();
    if (done) return taken;
    taken.push(value.id);
  }
}

test('the queue: what a parent that takes nothing meanwhile gets', async () => {
  const cases = [
    { why: 'within the bound', maxQueued: 2, arrive: 'scKd', taken: 's0 c1 K2 d3', dropped: 0, asked: 0 },
    {
      why: 'past it: the waiting samples go, and deltas until a key frame',
      maxQueued: 2,
      arrive: 'scKdddddK',
      taken: 's0 c1 K8',
      dropped: 6,
      asked: 1,
    },
    {
      why: 'a key frame past the bound is kept',
      maxQueued: 2,
      arrive: 'scKdKd',
      taken: 's0 c1 K4 d5',
      dropped: 2,
      asked: 0,
    },
    {
      why: 'sizes, records and answers stay, in order',
      maxQueued: 1,
      arrive: 'scKpdpdscK',
      taken: 's0 c1 p3 p5 s7 c8 K9',
      dropped: 3,
      asked: 1,
    },
    {
      why: 'a key frame asked for once per wait',
      maxQueued: 1,
      arrive: 'scKddddKdddK',
      taken: 's0 c1 K11',
      dropped: 9,
      asked: 2,
    },
    { why: 'no bound', maxQueued: Infinity, arrive: 'scKdddd', taken: 's0 c1 K2 d3 d4 d5 d6', dropped: 0, asked: 0 },
  ];
  for (const { why, maxQueued, arrive, taken, dropped, asked } of cases) {
    let asks = 0;
    const queue = new MessageQueue(maxQueued, () => (asks += 1));
    for (const message of messages(arrive)) queue.push(message);
    assert.equal((await drain(queue)).join(' '), taken, why);
    assert.equal(queue.dropped, dropped, why);
    assert.equal(asks, asked, why);
  }
});

test('the queue: a next() waiting takes the message at once, whatever the bound', async () => {
  const queue = new MessageQueue(1, () => {});
  const waiting = [queue.next(), queue.next(), queue.next()];
  for (const message of messages('Kdd')) queue.push(message);
  assert.deepEqual(
    (await Promise.all(waiting)).map((r) => r.value.id),
    ['K0', 'd1', 'd2'],
  );
  assert.equal(queue.dropped, 0);
});

test('the queue: past its limit of messages nobody asked for it is full, and has room again at half', async () => {
  const events = [];
  const queue = new MessageQueue(1, () => {}, {
    onFull: () => events.push('full'),
    onRoom: () => events.push('room'),
    limits: { count: 4, bytes: 1000 },
  });
  const message = (name, bytes = 1) => ({ name, isSample: false, isKey: false, payload: Buffer.alloc(bytes) });
  const take = async (n) => {
    for (let i = 0; i < n; ++i) await queue.next();
  };
  for (let i = 0; i < 4; ++i) queue.push(message('size'));
  for (let i = 0; i < 10; ++i) queue.push(message('png'), true); // answers to the parent's requests: not counted
  assert.deepEqual(events, []);
  queue.push(message('configuration'));
  assert.deepEqual(events, ['full'], 'the fifth');
  queue.push(message('size'));
  assert.deepEqual(events, ['full'], 'once');
  await take(3);
  assert.deepEqual(events, ['full'], 'three of the limit of four still wait');
  await take(1);
  assert.deepEqual(events, ['full', 'room'], 'two, half the limit');
  await take(10 + 2);
  queue.push(message('png', 1001));
  assert.deepEqual(events, ['full', 'room', 'full'], 'bytes count too');
  queue.clear();
  assert.deepEqual(events, ['full', 'room', 'full', 'room'], 'what was dropped leaves room');
});

test('maxQueued is a whole number of samples from 1, or Infinity', () => {
  for (const maxQueued of [0, -1, 1.5, NaN, '2', null]) {
    assert.throws(() => start(program, { maxQueued }), RangeError, String(maxQueued));
  }
});

test('past the bound the program is asked for a key frame once, and the parent gets it next', async (t) => {
  const folder = temporaryFolder(t);
  const lines = join(folder, 'lines');
  const screen = start(
    ...fake(`
      await fake.openSession();
      await fake.send(2, fake.sample());
      for (let i = 0; i < 10; ++i) await fake.send(3, fake.sample());
      const before = await fake.waitForLine('keyframe');
      await fake.send(2, fake.sample());
      await fake.send(3, fake.sample());
      const after = await fake.remainingLines();
      (await import('node:fs')).writeFileSync(${JSON.stringify(lines)}, JSON.stringify({ before, after }));
    `),
  );
  // Take nothing until all 13 messages have come.
  let heard = 0;
  await new Promise((resolve) => screen.on('message', () => ++heard === 13 && resolve()));
  const taken = [];
  for await (const message of screen) {
    taken.push(message.name);
    if (taken.length === 4) break;
  }
  assert.deepEqual(taken, ['size', 'configuration', 'keyFrame', 'deltaFrame']);
  assert.equal(screen.dropped, 11);
  assert.deepEqual(JSON.parse(readFileSync(lines, 'utf8')), { before: [], after: [] }, 'one keyframe line, nothing else');
});

// The samples a slow parent got, written one after the other, decode in
// ffmpeg without a complaint: no delta whose reference was dropped.
test('a parent slower than the stream gets a sequence that decodes, and every size and record', async (t) => {
  const folder = temporaryFolder(t);
  const screen = start(program, scenario('sizes=320x240,240x320@90 fps=60 unplugAfter=180'));
  const received = [];
  const heard = [];
  let samplesHeard = 0;
  let looking = null; // { until, resolve } while the parent looks away
  const tenMore = () => new Promise((resolve) => (looking = { until: samplesHeard + 10, resolve }));
  screen.on('message', (m) => {
    if (!m.isSample) return heard.push(m.name);
    if (++samplesHeard === looking?.until) looking.resolve();
  });
  screen.on('exit', () => looking?.resolve());
  const ended = await (async () => {
    for await (const message of screen) {
      received.push(message);
      if (!message.isSample) continue;
      // Now and then the parent looks away for ten samples, whatever the
      // machine's pace; otherwise it takes 40 ms a sample.
      if (received.length % 20 === 3) await tenMore();
      else await sleep(40);
    }
  })().catch((error) => error);
  assert.equal(ended?.reason, 'unplugged');
  const samples = received.filter((m) => m.isSample);
  assert.deepEqual(
    received.filter((m) => !m.isSample).map((m) => m.name),
    heard,
  );
  assert.deepEqual(heard, ['size', 'configuration', 'size', 'configuration']);
  const video = join(folder, 'taken.h264');
  writeFileSync(video, Buffer.concat(samples.map((m) => m.annexB())));
  const complaints = execFileSync('ffmpeg', ['-v', 'error', '-i', video, '-f', 'null', '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(complaints, '');
  const frames = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', video], {
    encoding: 'utf8',
  });
  assert.equal(Number(frames), samples.length, 'every sample taken decodes to a frame');
  assert.ok(screen.dropped > 0, 'a parent that looked away missed some');
});
