// The live viewer's server under a client that floods it with screenshot
// requests and never reads: its resident memory before the flood, after it,
// and at its peak, and how many requests the client got in before the server
// closed the connection. The server runs as scripts/view runs it (the
// simulated phone behind it); the client is a raw socket that opens a
// WebSocket as the page does, stops reading, and writes the requests as fast
// as the connection takes them. One `name: value` line per figure.
//
//   node bench/viewer_flood.mjs [REQUESTS [MESSAGE]]
//
// REQUESTS: 1000000 unless given; MESSAGE: what each request is,
// {"screenshot":true} unless given ({"received":1}, which is never answered,
// floods the server's reading alone). The program is build/iphone-screen-sim,
// or IPHONE_SCREEN_PROGRAM.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const requests = Number(process.argv[2] ?? 1000000);
const message = process.argv[3] ?? '{"screenshot":true}';
const program = process.env.IPHONE_SCREEN_PROGRAM ?? join(repository, 'build/iphone-screen-sim');

// VmRSS and VmHWM of a process, in MB.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) / 1024;
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

// The server's memory once it has stopped changing (the flood handled),
// looked at for at most `guardMs`.
async function settled(pid, guardMs = 20000) {
  let last = memory(pid);
  for (const deadline = Date.now() + guardMs; Date.now() < deadline; ) {
    await sleep(500);
    const now = memory(pid);
    if (Math.abs(now.rss - last.rss) < 1) return now;
    last = now;
  }
  return last;
}

function startServer(folder) {
  const server = spawn(
    process.execPath,
    [join(repository, 'clients/viewer/server.js'), '--program', program, '--screenshots', join(folder, 'shots')],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let output = '';
  const port = new Promise((resolvePort, reject) => {
    server.stdout.setEncoding('utf8').on('data', (text) => {
      output += text;
      const match = /viewer: http:\/\/127\.0\.0\.1:(\d+)\//.exec(output);
      if (match) resolvePort(Number(match[1]));
    });
    server.once('exit', () => reject(new Error('the server ended before listening')));
  });
  return { server, port };
}

// Opens a WebSocket by hand as the viewer's page would; resolves with the
// socket once the server has agreed, reading nothing after that.
function openSilentWebSocket(port) {
  return new Promise((resolveOpen, reject) => {
    const socket = connect(port, '127.0.0.1');
    let answer = '';
    socket.on('error', reject);
    const onData = (chunk) => {
      answer += chunk.toString('latin1');
      if (!answer.includes('\r\n\r\n')) return;
      socket.off('data', onData);
      socket.off('error', reject);
      if (!answer.startsWith('HTTP/1.1 101')) reject(new Error(`refused: ${answer.split('\r\n')[0]}`));
      socket.pause();
      resolveOpen(socket);
    };
    socket.on('data', onData);
    const key = randomBytes(16).toString('base64');
    socket.write(
      `GET /stream HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
        `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
    );
  });
}

// The request as a client frame: final text frame, masked with a key of
// zeros (a client must mask; any key will do).
const request = Buffer.from(message);
if (request.length > 125) throw new Error('a request here is at most 125 bytes');
const frame = Buffer.concat([Buffer.from([0x81, 0x80 | request.length, 0, 0, 0, 0]), request]);

// Writes `count` requests as fast as the connection takes them; resolves
// with how many were written before the connection ended, if it did.
async function flood(socket, count) {
  let ended = false;
  socket.on('error', () => (ended = true));
  const closing = new Promise((done) => socket.once('close', done)).then(() => (ended = true));
  const perWrite = 10000;
  const batch = Buffer.concat(Array(perWrite).fill(frame));
  let written = 0;
  while (written < count && !ended) {
    const n = Math.min(perWrite, count - written);
    const more = socket.write(n === perWrite ? batch : batch.subarray(0, n * frame.length));
    written += n;
    if (!more) await Promise.race([new Promise((done) => socket.once('drain', done)), closing]);
  }
  return { written, closed: ended };
}

const folder = mkdtempSync(join(tmpdir(), 'iphone-screen-viewer-flood-'));
const { server, port } = startServer(folder);
try {
  const listening = await port;
  await sleep(2000);
  const before = memory(server.pid);
  const socket = await openSilentWebSocket(listening);
  const { written, closed } = await flood(socket, requests);
  const after = await settled(server.pid);
  socket.destroy();
  console.log(`viewer resident memory before the flood (MB): ${before.rss.toFixed(1)}`);
  console.log(`viewer resident memory after ${requests} ${message} unread (MB): ${after.rss.toFixed(1)}`);
  console.log(`viewer peak resident memory (MB): ${after.peak.toFixed(1)}`);
  console.log(`requests written before the server closed the connection: ${closed ? written : `${written} (not closed)`}`);
} finally {
  server.kill('SIGTERM');
  await new Promise((done) => server.once('exit', done));
  rmSync(folder, { recursive: true, force: true });
}
