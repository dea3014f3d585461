// What the viewer's tests share: the program to run, raw connections, the
// server as a command, and waiting for events with a deadline that only
// guards against a hang.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { MessageType } from 'iphone-screen';
import WebSocket from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
const repository = resolve(here, '../../..');
export const program = process.env.IPHONE_SCREEN_PROGRAM ?? join(repository, 'build/iphone-screen-sim');
export const serverScript = resolve(here, '../server.js');
export const brokenProgram = join(here, 'fixtures/broken_program.js');

// Resolves once `condition()` (sync or async) is true; rejects after
// `guardMs`, which is there only so that a hang fails instead of stalling.
// `what` names what is awaited, or is a function that says what was seen.
export async function waitFor(condition, what, guardMs = 60000) {
  const deadline = Date.now() + guardMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error(`still waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Rejects after `guardMs` unless `promise` settles first: a guard against a
// hang, not a measure of pace.
export function guard(promise, what, guardMs = 30000) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no end to ${what}`)), guardMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Sends `text` on a new TCP connection and resolves with all the answer,
// once the server has closed the connection.
export function rawExchange(port, text) {
  return guard(new Promise((resolveAnswer, reject) => {
    const socket = connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => resolveAnswer(Buffer.concat(chunks).toString('latin1')));
    socket.write(text);
  }), `the answer to ${JSON.stringify(text.slice(0, 40))}`);
}

// A WebSocket as the viewer's own page opens it, with every message kept:
// text ones parsed, configurations and samples as { type, payload }.
export function pageSocket(port, { origin = `http://127.0.0.1:${port}` } = {}) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/stream`, { headers: { origin } });
  socket.texts = [];
  socket.configurations = [];
  socket.samples = [];
  socket.on('message', (data, isBinary) => {
    if (!isBinary) socket.texts.push(JSON.parse(data.toString()));
    else {
      const kept = data[0] === MessageType.configuration ? socket.configurations : socket.samples;
      kept.push({ type: data[0], payload: data.subarray(9) });
    }
  });
  socket.on('error', () => {});
  socket.opened = new Promise((resolveOpen, reject) => {
    socket.once('open', resolveOpen);
    socket.once('unexpected-response', (_, response) => reject(new Error(`refused: ${response.statusCode}`)));
  });
  socket.closed = new Promise((resolveClose) => socket.once('close', resolveClose));
  return socket;
}

// One WebSocket frame, masked as a client must unless `masked` is false.
export function clientFrame(opcode, payload, { masked = true } = {}) {
  const length = payload.length;
  const head = length < 126 ? Buffer.from([0x80 | opcode, length]) : Buffer.alloc(4);
  if (length >= 126) {
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(length, 2);
  }
  if (!masked) return Buffer.concat([head, payload]);
  head[1] |= 0x80;
  const mask = randomBytes(4);
  return Buffer.concat([head, mask, Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]))]);
}

// A WebSocket opened by hand as the viewer's page would, on a raw TCP
// socket that reads nothing once the server has agreed: resolves with the
// socket then. Whatever it writes afterwards is up to the caller.
export function unreadWebSocket(port) {
  return guard(
    new Promise((resolveOpen, reject) => {
      const socket = connect(port, '127.0.0.1');
      let answer = '';
      socket.on('error', reject);
      const onData = (chunk) => {
        answer += chunk.toString('latin1');
        if (!answer.includes('\r\n\r\n')) return;
        socket.pause();
        socket.off('data', onData);
        socket.off('error', reject);
        socket.on('error', () => {});
        socket.whenClosed = new Promise((closed) => socket.once('close', closed));
        if (answer.startsWith('HTTP/1.1 101')) resolveOpen(socket);
        else reject(new Error(`refused: ${answer.split('\r\n')[0]}`));
      };
      socket.on('data', onData);
      const key = randomBytes(16).toString('base64');
      socket.write(
        `GET /stream HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
          `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    }),
    'the WebSocket handshake',
  );
}

// The server as scripts/view runs it. Resolves with the child, its port once
// it has printed its address (or null when it ended first), and what it wrote.
export function startServerCommand(args, env = process.env) {
  const child = spawn(process.execPath, [serverScript, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (text) => (output.stdout += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (output.stderr += text));
  const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit({ code, signal })));
  const port = new Promise((resolvePort) => {
    child.stdout.on('data', () => {
      const match = /viewer: http:\/\/127\.0\.0\.1:(\d+)\//.exec(output.stdout);
      if (match) resolvePort(Number(match[1]));
    });
    exited.then(() => resolvePort(null));
  });
  return { child, output, exited, port };
}

// Whether process `pid` has ended (a zombie not yet reaped has).
export function processGone(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
}

// The process ids of the children of `pid`.
export function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
