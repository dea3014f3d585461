// The server keeps each page live: a page that does not keep up gets no more
// samples until it has caught up, and then goes on from a key frame asked for
// it; a page that joins or asks starts at a key frame; pages together ask the
// program for no more than a key frame per interval.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { MessageType } from 'iphone-screen';

import { KeyFrameRequests } from '../lib/key_frames.js';
import { startViewer } from '../server.js';
import { pageSocket, program, waitFor } from './helpers.js';

let folder;
let viewer;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'iphone-screen-viewer-live-'));
  // The simulated phone at its own pace (60 fps, frames dropped when late).
  // A connection that stops reading is watched here for longer than the
  // idle limit would keep it: what the stream sends it is the question.
  viewer = await startViewer({ program, screenshots: folder, idleMs: 10 * 60 * 1000 });
});

after(async () => {
  await viewer?.close();
  rmSync(folder, { recursive: true, force: true });
});

// A page that acknowledges every sample while `acknowledging` is true.
function page() {
  const socket = pageSocket(viewer.port);
  socket.acknowledging = true;
  socket.on('message', (_, isBinary) => {
    if (isBinary && socket.acknowledging) socket.send(JSON.stringify({ received: socket.samples.length }));
  });
  return socket;
}

test('a page that stops taking samples gets none until it catches up, then a key frame first', async () => {
  const socket = page();
  await socket.opened;
  await waitFor(() => socket.samples.length >= 30, 'samples');
  assert.equal(socket.samples[0].type, MessageType.keyFrame, 'a page starts at a key frame');
  socket.acknowledging = false;
  const skippedBefore = viewer.stats.skipped;
  await waitFor(() => viewer.stats.skipped >= skippedBefore + 20, 'the server to skip for the page');
  const held = socket.samples.length;
  await waitFor(() => viewer.stats.skipped >= skippedBefore + 40, 'more skipping');
  assert.equal(socket.samples.length, held, 'no sample while it is behind');

  const asked = viewer.stats.keyFrameRequests;
  socket.acknowledging = true;
  socket.send(JSON.stringify({ received: socket.samples.length }));
  await waitFor(() => socket.samples.length > held, 'samples again');
  assert.equal(socket.samples[held].type, MessageType.keyFrame, 'it goes on from a key frame');
  assert.ok(viewer.stats.keyFrameRequests > asked, 'a key frame was asked for it');
  socket.close();
});

test("a page's key frame request reaches the program, and a key frame follows", async () => {
  const socket = page();
  await socket.opened;
  await waitFor(() => socket.samples.length >= 10, 'samples');
  const asked = viewer.stats.keyFrameRequests;
  socket.send('{"keyframe":true}');
  const from = socket.samples.length;
  await waitFor(() => viewer.stats.keyFrameRequests > asked, 'the request');
  await waitFor(() => socket.samples.slice(from).some((s) => s.type === MessageType.keyFrame), 'a key frame');
  socket.close();
});

test('a connection that reads nothing gets nothing more, whatever it acknowledges', async () => {
  const socket = pageSocket(viewer.port);
  await socket.opened;
  await waitFor(() => socket.samples.length >= 1, 'the stream');
  // It stops reading, and claims to have received everything there is.
  socket.pause();
  const claim = setInterval(() => socket.send('{"received":9007199254740991}'), 10);
  try {
    const skippedBefore = viewer.stats.skipped;
    await waitFor(() => viewer.stats.skipped >= skippedBefore + 60, 'the server to skip for it', 120000);
  } finally {
    clearInterval(claim);
    socket.terminate();
  }
});

test('key frame requests: at most one per interval, and a request too soon is made later', async () => {
  let made = 0;
  const requests = new KeyFrameRequests(() => (made += 1), 100);
  for (let i = 0; i < 1000; ++i) requests.request();
  assert.equal(made, 1);
  await waitFor(() => made === 2, 'the request held back');
  for (let i = 0; i < 1000; ++i) requests.request();
  assert.equal(made, 2);
  requests.answered(); // a key frame came: the held request is not needed
  requests.stop();
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(made, 2);
});
