#!/usr/bin/env node
// The live viewer's server: starts iphone-screen, serves the page on
// 127.0.0.1 only, and forwards the program's messages to each page over a
// WebSocket. Screenshots are saved through the program's png command, under
// names the server makes in a folder chosen when the server starts: a page
// never names a path.

import { mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { start } from 'iphone-screen';
import { WebSocketServer } from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
const pages = new Map([
  ['/', { file: 'page/index.html', type: 'text/html; charset=utf-8' }],
  ['/viewer.js', { file: 'page/viewer.js', type: 'text/javascript; charset=utf-8' }],
]);

// A page that falls this far behind (bytes not yet sent to it) skips to the
// next key frame rather than queue without end.
const behindBytes = 16 * 1024 * 1024;
// Samples kept since the last key frame, so that a page that joins can start
// decoding at once; key frames come at least every 2 s, so this is a bound
// that is never reached in a healthy stream.
const keptSamples = 600;

// Each WebSocket message from the server: a type byte, the time the server
// read the message (performance.timeOrigin + performance.now(), milliseconds,
// as a big-endian float64), then the program's payload. Text messages carry
// JSON: sessions, screenshot answers and the program's end.
function frame(message) {
  const head = Buffer.allocUnsafe(9);
  head.writeUInt8(message.type, 0);
  head.writeDoubleBE(performance.timeOrigin + message.time, 1);
  return Buffer.concat([head, message.payload]);
}

function timestampName() {
  const now = new Date();
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  return (
    `screen-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}-${pad(now.getMilliseconds(), 3)}`
  );
}

// options: program (path), args, env, port (0: any free one), screenshots
// (the folder screenshots go to; made if missing), log (a function, or null).
export async function startViewer(options) {
  const folder = resolve(options.screenshots);
  mkdirSync(folder, { recursive: true });
  const log = options.log ?? (() => {});
  const stats = { messages: 0, samples: 0, skipped: 0, screenshots: 0 };

  let port = 0;
  const allowedHosts = () => new Set([`127.0.0.1:${port}`, `localhost:${port}`]);
  const allowedOrigins = () => new Set([`http://127.0.0.1:${port}`, `http://localhost:${port}`]);

  const server = createServer((request, response) => {
    // A page on another site may reach this port through a name that
    // resolves to 127.0.0.1; it would not send our host name.
    if (!allowedHosts().has(request.headers.host)) {
      response.writeHead(403).end();
      return;
    }
    const path = new URL(request.url, 'http://localhost').pathname;
    if (path === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    const page = pages.get(path);
    if (request.method !== 'GET' || !page) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': page.type, 'cache-control': 'no-store' });
    response.end(readFileSync(join(here, page.file)));
  });

  const sockets = new WebSocketServer({
    server,
    path: '/stream',
    maxPayload: 4096,
    // Only the viewer's own page may connect: a page of another origin open
    // in the same browser could otherwise stream the screen or ask for files.
    verifyClient: ({ origin, req }) => allowedOrigins().has(origin) && allowedHosts().has(req.headers.host),
  });

  const screen = start(options.program, { args: options.args ?? [], env: options.env ?? process.env, iterate: false });
  let session = null; // { info, configuration } of the current session
  let kept = []; // samples since the last key frame, as sent
  let ended = null;

  const sessionText = (s) => JSON.stringify({ session: { index: s.index, width: s.width, height: s.height, codec: s.codec } });

  screen.on('message', (message) => {
    stats.messages += 1;
    if (message.name === 'configuration' && message.session) {
      session = { text: sessionText(message.session), configuration: frame(message) };
      kept = [];
      for (const client of sockets.clients) {
        client.skipping = false;
        client.send(session.text);
        client.send(session.configuration);
      }
      return;
    }
    if (!message.isSample || !session) return;
    stats.samples += 1;
    const bytes = frame(message);
    if (message.isKey) kept = [];
    if (kept.length < keptSamples) kept.push(bytes);
    for (const client of sockets.clients) {
      if (client.readyState !== client.OPEN) continue;
      if (message.isKey) client.skipping = false;
      if (!client.skipping && client.bufferedAmount > behindBytes) client.skipping = true;
      if (client.skipping) {
        stats.skipped += 1;
        continue;
      }
      client.send(bytes);
    }
  });

  screen.on('exit', (result, error) => {
    ended = { status: result.status, signal: result.signal, kind: error?.kind ?? null, detail: error?.detail ?? null };
    log(error ? `iphone-screen: ${error.kind ?? 'ended'}: ${error.detail}` : `iphone-screen ended (status ${result.status})`);
    for (const client of sockets.clients) client.send(JSON.stringify({ ended }));
  });

  sockets.on('connection', (client) => {
    client.skipping = false;
    if (session) {
      client.send(session.text);
      client.send(session.configuration);
      for (const bytes of kept) client.send(bytes);
    }
    if (ended) client.send(JSON.stringify({ ended }));
    client.on('message', (data, binary) => {
      let request = null;
      try {
        request = binary ? null : JSON.parse(data.toString('utf8'));
      } catch {
        request = null;
      }
      if (request?.screenshot !== true) return;
      const name = `${timestampName()}-${++stats.screenshots}.png`;
      screen.screenshot(join(folder, name)).then(
        (ok) => client.send(JSON.stringify({ png: name, ok })),
        (error) => client.send(JSON.stringify({ png: name, ok: false, error: error.message })),
      );
    });
  });

  await new Promise((resolvePort, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolvePort);
  });
  port = server.address().port;

  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    address: server.address(),
    folder,
    stats,
    screen,
    async close() {
      for (const client of sockets.clients) client.terminate();
      sockets.close();
      await new Promise((done) => server.close(done));
      return screen.close().catch((error) => error);
    },
  };
}

function usage(problem) {
  console.error(`iphone-screen-viewer: ${problem}`);
  console.error('usage: server.js --program PATH [--port N] [--screenshots DIR] [-- PROGRAM ARGUMENTS...]');
  process.exit(64);
}

async function main(argv) {
  const options = { program: null, port: 0, screenshots: 'screenshots', args: [] };
  for (let i = 0; i < argv.length; ++i) {
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`missing value after ${argv[i]}`));
    if (argv[i] === '--program') options.program = value();
    else if (argv[i] === '--port') options.port = Number(value());
    else if (argv[i] === '--screenshots') options.screenshots = value();
    else if (argv[i] === '--') {
      options.args = argv.slice(i + 1);
      break;
    } else usage(`unknown argument ${argv[i]}`);
  }
  if (!options.program) usage('--program is needed');
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) usage('--port wants a port number');

  const viewer = await startViewer({ ...options, log: (line) => console.error(line) });
  console.log(`viewer: ${viewer.url}`);
  console.log(`screenshots go to ${viewer.folder}`);
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await viewer.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  // The program has ended: give the pages a moment to show why, then stop.
  viewer.screen.on('exit', (result, error) => {
    setTimeout(async () => {
      await viewer.close();
      process.exit(error ? 2 : 0);
    }, 1000);
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  await main(process.argv.slice(2));
}
