// A recording plays in Chromium: the page reads each file's samples back
// (mediabunny's demuxer) and decodes every one with WebCodecs' VideoDecoder.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { chromium } from 'playwright-core';

import { start } from '../index.js';
import { program, repository, scenario, temporaryFolder } from './support/helpers.js';

const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
// No GPU (WebCodecs decodes in software), no network of its own.
const chromiumArguments = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update'];
const demuxer = join(repository, 'clients/node/node_modules/mediabunny/dist/bundles/mediabunny.min.mjs');

// Runs in the page: the samples of /FILE decoded one by one.
async function decodeInPage(file) {
  const { Input, UrlSource, ALL_FORMATS, EncodedPacketSink } = await import('/mediabunny.mjs');
  const input = new Input({ source: new UrlSource(`/${file}`), formats: ALL_FORMATS });
  const track = await input.getPrimaryVideoTrack();
  const errors = [];
  let decoded = 0;
  const decoder = new VideoDecoder({
    output: (frame) => {
      decoded += 1;
      frame.close();
    },
    error: (error) => errors.push(String(error)),
  });
  decoder.configure(await track.getDecoderConfig());
  let samples = 0;
  for await (const packet of new EncodedPacketSink(track).packets()) {
    decoder.decode(packet.toEncodedVideoChunk());
    samples += 1;
  }
  await decoder.flush();
  return { samples, decoded, errors, size: [track.codedWidth, track.codedHeight] };
}

test('every sample of a recording decodes in Chromium, across a rotation', { timeout: 300000 }, async (t) => {
  const folder = temporaryFolder(t);
  const screen = start(program, scenario('sizes=320x240,240x320@40 fps=60 unplugAfter=100'));
  const recording = screen.record(join(folder, 'screen.mp4'));
  await screen.exited.catch(() => {});
  const { files, frames } = await recording.stop();
  assert.equal(files.length, 2);

  const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArguments });
  t.after(() => browser.close());
  const page = await browser.newPage();
  // Served from localhost, a secure context, where WebCodecs is offered.
  await page.route('http://localhost/**', (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    if (name === 'mediabunny.mjs') return route.fulfill({ body: readFileSync(demuxer), contentType: 'text/javascript' });
    if (files.some((file) => file === join(folder, name))) return route.fulfill({ body: readFileSync(join(folder, name)), contentType: 'video/mp4' });
    return route.fulfill({ body: '<!doctype html><title>recording</title>', contentType: 'text/html' });
  });
  await page.goto('http://localhost/');
  let total = 0;
  for (const [file, size] of [
    ['screen.mp4', [320, 240]],
    ['screen-2.mp4', [240, 320]],
  ]) {
    const result = await page.evaluate(decodeInPage, file);
    assert.deepEqual(result.errors, [], file);
    assert.equal(result.decoded, result.samples, `${file}: every sample decoded`);
    assert.deepEqual(result.size, size, file);
    total += result.samples;
  }
  assert.equal(total, frames, 'the files hold every sample the recording wrote');
});
