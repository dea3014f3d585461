// A stand-in for iphone-screen, for what the real program never does: a
// broken stream, a process left holding its pipes, a script of messages that
// waits for commands. Tests run it with `fake(code)` from helpers.js; the code
// runs as an ES module with this module as `fake`.

import { createInterface } from 'node:readline';

export function message(type, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(5);
  head.writeUInt32BE(payload.length + 1, 0);
  head[4] = type;
  return Buffer.concat([head, Buffer.from(payload)]);
}

// Writes bytes on standard output and waits until the pipe has taken them.
export function write(bytes) {
  return new Promise((resolve) => {
    if (process.stdout.write(bytes)) resolve();
    else process.stdout.once('drain', resolve);
  });
}

export const send = (type, payload) => write(message(type, payload));

// A High profile record (level 5.1) with one SPS and one PPS, 4-byte lengths.
export const record = Buffer.from([
  1, 0x64, 0x00, 0x33, 0xff, 0xe1, 0, 6, 0x67, 0x64, 0x00, 0x33, 0xac, 0xb4, 1, 0, 4, 0x68, 0xee, 0x3c, 0xb0,
]);

// A session's size and record, as the program opens it.
export async function openSession(width = 640, height = 360) {
  await send(16, JSON.stringify({ width, height }));
  await send(1, record);
}

// A sample: one NAL unit of `size` bytes.
export function sample(size = 8) {
  const unit = Buffer.alloc(4 + size, 0x41);
  unit.writeUInt32BE(size, 0);
  return unit;
}

// The lines of standard input, as they come.
export const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();

// Waits for the line `text` on standard input; returns the lines before it.
export async function waitForLine(text) {
  const before = [];
  for (;;) {
    const { value, done } = await lines.next();
    if (done) throw new Error(`standard input ended before ${text}`);
    if (value === text) return before;
    before.push(value);
  }
}

// Every line until standard input ends.
export async function remainingLines() {
  const rest = [];
  for (;;) {
    const { value, done } = await lines.next();
    if (done) return rest;
    rest.push(value);
  }
}
