import assert from 'node:assert/strict';
import { test } from 'node:test';

import { MessageSplitter, annexB, codecString, maxMessageLength, parameterSets } from '../index.js';

function message(type, payload) {
  const head = Buffer.alloc(5);
  head.writeUInt32BE(payload.length + 1, 0);
  head[4] = type;
  return Buffer.concat([head, payload]);
}

// A High profile record (level 5.1) with one SPS and one PPS, 4-byte lengths.
const sps = Buffer.from([0x67, 0x64, 0x00, 0x33, 0xac, 0xb4]);
const pps = Buffer.from([0x68, 0xee, 0x3c, 0xb0]);
const record = Buffer.concat([
  Buffer.from([1, 0x64, 0x00, 0x33, 0xff, 0xe1, 0, sps.length]),
  sps,
  Buffer.from([1, 0, pps.length]),
  pps,
]);

test('messages come out whole however the bytes are cut', () => {
  const stream = Buffer.concat([
    message(16, Buffer.from('{"width":2,"height":4}')),
    message(1, record),
    message(2, Buffer.alloc(70000, 7)),
    message(18, Buffer.alloc(0)),
  ]);
  for (const cut of [1, 3, 5, 4096, stream.length]) {
    const splitter = new MessageSplitter();
    const got = [];
    for (let at = 0; at < stream.length; at += cut) got.push(...splitter.push(stream.subarray(at, at + cut)));
    assert.deepEqual(
      got.map((m) => [m.type, m.payload.length]),
      [
        [16, 22],
        [1, record.length],
        [2, 70000],
        [18, 0],
      ],
      `cut every ${cut} bytes`,
    );
    assert.ok(got[2].payload.every((b) => b === 7));
    assert.equal(splitter.pending, 0);
  }
});

test('a message cut short stays pending', () => {
  const splitter = new MessageSplitter();
  assert.deepEqual(splitter.push(message(3, Buffer.alloc(10)).subarray(0, 12)), []);
  assert.equal(splitter.pending, 12);
});

test('a length no message has breaks the stream, and nothing after it is buffered', () => {
  const lengths = [
    { length: 0, reason: /length 0/ },
    { length: maxMessageLength + 1, reason: /beyond/ },
    { length: 0xffffffff, reason: /4294967295 bytes/ },
  ];
  for (const { length, reason } of lengths) {
    const splitter = new MessageSplitter();
    const before = message(16, Buffer.from('{}'));
    const head = Buffer.alloc(5);
    head.writeUInt32BE(length, 0);
    head[4] = 2;
    const got = splitter.push(Buffer.concat([before, head, Buffer.alloc(1000)]));
    assert.deepEqual(
      got.map((m) => m.type),
      [16],
      `length ${length}: the message before still comes`,
    );
    assert.equal(splitter.broken, true, `length ${length}`);
    assert.match(splitter.brokenReason, reason);
    assert.deepEqual(splitter.push(message(3, Buffer.alloc(1))), []);
    assert.ok(splitter.pending <= 4, `length ${length}: ${splitter.pending} bytes kept`);
  }
  const largest = new MessageSplitter();
  const head = Buffer.alloc(5);
  head.writeUInt32BE(maxMessageLength, 0);
  largest.push(head);
  assert.equal(largest.broken, false, 'the largest length a message may have is taken');
});

// Work that grows with the square of the chunks never ends here; the
// deadline only guards against that hang.
test('a stream cut into single bytes is split as it comes', { timeout: 120000 }, () => {
  const stream = Buffer.concat([message(2, Buffer.alloc(1 << 20, 5)), message(3, Buffer.alloc(3, 6))]);
  const splitter = new MessageSplitter();
  const got = [];
  for (let at = 0; at < stream.length; ++at) got.push(...splitter.push(stream.subarray(at, at + 1)));
  assert.deepEqual(
    got.map((m) => [m.type, m.payload.length]),
    [
      [2, 1 << 20],
      [3, 3],
    ],
  );
  assert.ok(got[0].payload.every((b) => b === 5));
});

test('the codec string and parameter sets come from the record', () => {
  assert.equal(codecString(record), 'avc1.640033');
  assert.deepEqual(parameterSets(record), { lengthSize: 4, units: [sps, pps] });
  for (const bad of [Buffer.alloc(0), Buffer.from([0, 0x64, 0, 0x33, 0xff]), record.subarray(0, 10)]) {
    assert.throws(() => parameterSets(bad), RangeError);
  }
  assert.throws(() => codecString(Buffer.from([2, 1, 2, 3])), RangeError);
});

test('Annex-B: each NAL unit after a start code, parameter sets first when asked', () => {
  const slice = Buffer.from([0x65, 1, 2, 3]);
  const sei = Buffer.from([0x06, 9]);
  const sample = Buffer.concat([Buffer.from([0, 0, 0, 2]), sei, Buffer.from([0, 0, 0, 4]), slice]);
  const start = Buffer.from([0, 0, 0, 1]);
  assert.deepEqual(annexB(sample), Buffer.concat([start, sei, start, slice]));
  assert.deepEqual(annexB(sample, 4, record), Buffer.concat([start, sps, start, pps, start, sei, start, slice]));
  assert.throws(() => annexB(sample.subarray(0, sample.length - 1)), RangeError);
  assert.throws(() => annexB(Buffer.from([0, 0, 1])), RangeError);
});
