// The server against hostile input: request targets that are no URL,
// malformed WebSocket frames, unfinished requests at the stop, floods of
// screenshots, a busy port, and programs that break the protocol. Each must
// leave the server serving (or stopping when asked), never dying.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  brokenProgram,
  childrenOf,
  clientFrame,
  guard,
  pageSocket,
  processGone,
  program,
  rawExchange,
  startServerCommand,
  waitFor,
} from './helpers.js';

// The server runs as scripts/view runs it, so that a fault that would end
// it shows as its end.
let folder;
let server;
const viewer = { port: 0 };

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'iphone-screen-viewer-hostile-'));
  server = startServerCommand(['--program', program, '--screenshots', join(folder, 'shots')]);
  viewer.port = await server.port;
  assert.ok(viewer.port, `the server did not start: ${server.output.stderr}`);
});

// Servers of the tests' own, ended here whatever their test did.
const ownServers = [];

after(async () => {
  for (const each of [server, ...ownServers]) if (each?.child.exitCode === null) each.child.kill('SIGTERM');
  await Promise.all([server, ...ownServers].map((each) => each?.exited));
  rmSync(folder, { recursive: true, force: true });
});

// The server is still there and serving its page.
async function assertServing() {
  assert.equal(server.child.exitCode, null, `the server ended: ${server.output.stderr}`);
  assert.equal(statusOf(await get('/')), 200);
}

const get = (target, host = `127.0.0.1:${viewer.port}`) =>
  rawExchange(viewer.port, `GET ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`);
const statusOf = (answer) => Number(/^HTTP\/1\.1 (\d{3})/.exec(answer)?.[1] ?? 0);

test('request targets that are no URL are answered, and the server goes on', async () => {
  const cases = [
    ['//[', 404],
    ['http://[', 404],
    ['//a:b@[::1', 404],
    ['//%zz', 404],
    ['//x:99999', 404],
    ['/?%zz', 200],
    ['/viewer.js?x=[', 200],
    ['*', 404],
    ['/../server.js', 404],
  ];
  const seen = [];
  for (const [target] of cases) seen.push([target, statusOf(await get(target))]);
  assert.deepEqual(seen, cases);
  await assertServing();
});

// Opens a WebSocket by hand as the viewer's page would, sends `bytes`, and
// resolves when the server has closed the connection.
function sendRawFrame(bytes) {
  const closed = new Promise((resolveClosed, reject) => {
    const socket = connect(viewer.port, '127.0.0.1');
    let upgraded = false;
    let answer = '';
    socket.on('error', () => {});
    socket.on('close', () => (upgraded ? resolveClosed() : reject(new Error(`no upgrade: ${answer}`))));
    socket.on('data', (chunk) => {
      if (upgraded) return;
      answer += chunk.toString('latin1');
      if (!answer.includes('\r\n\r\n')) return;
      upgraded = answer.startsWith('HTTP/1.1 101');
      if (upgraded) socket.write(bytes);
      else socket.destroy();
    });
    const key = randomBytes(16).toString('base64');
    socket.write(
      `GET /stream HTTP/1.1\r\nHost: 127.0.0.1:${viewer.port}\r\nOrigin: http://127.0.0.1:${viewer.port}\r\n` +
        `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
    );
  });
  return guard(closed, 'the connection');
}

test('a malformed WebSocket message closes its connection only', async () => {
  const cases = {
    'a text message over the size limit': clientFrame(1, Buffer.alloc(5000, 0x61)),
    'a text message that is not UTF-8': clientFrame(1, Buffer.from([0x7b, 0xff, 0xfe, 0x7d])),
    'an unmasked frame': clientFrame(1, Buffer.from('{"screenshot":true}'), { masked: false }),
    'opcode 3': clientFrame(3, Buffer.from('x')),
  };
  for (const [name, bytes] of Object.entries(cases)) {
    await assert.doesNotReject(sendRawFrame(bytes), name);
    await assertServing();
  }
});

test('messages that mean nothing to the server are ignored, and the connection goes on', async () => {
  const page = pageSocket(viewer.port);
  await page.opened;
  for (const bogus of [Buffer.from([1, 2, 3]), '[1,2]', 'null', '"x"', '{"received":1e308}', '{"received":-1}', '{"png":"/etc/x"}', '{']) {
    page.send(bogus);
  }
  page.send('{"screenshot":true}');
  await waitFor(() => page.texts.some((text) => 'png' in text), 'the screenshot answer');
  assert.equal(page.readyState, page.OPEN);
  page.close();
  await assertServing();
});

test('connections that send nothing are closed, so that they cannot keep pages out', async () => {
  // A page that acknowledges nothing: it is soon sent nothing, and sends nothing.
  const page = pageSocket(viewer.port);
  await page.opened;
  // As many as the server takes, each sending nothing at all.
  const silent = [];
  let closed = 0;
  for (let i = 0; i < 128; ++i) {
    const socket = connect(viewer.port, '127.0.0.1');
    socket.on('error', () => {});
    socket.on('close', () => (closed += 1));
    silent.push(socket);
  }
  try {
    await waitFor(() => closed === silent.length, () => `the silent connections closed (${closed} of ${silent.length})`);
    await assertServing();
    assert.equal(page.readyState, page.OPEN, 'an open WebSocket that reads stays');
  } finally {
    page.close();
    for (const socket of silent) socket.destroy();
  }
});

// A server of its own for a test that ends it; resolves once it listens.
async function ownServer(programArgs = [], env = process.env, programPath = program) {
  const own = startServerCommand(
    ['--program', programPath, '--screenshots', join(folder, `own-${Math.random().toString(36).slice(2)}`), '--', ...programArgs],
    env,
  );
  ownServers.push(own);
  own.port = await own.port;
  assert.ok(own.port, `the server did not start: ${own.output.stderr}`);
  return own;
}

test('SIGINT and SIGTERM end the server and the program whatever its connections hold', async () => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const own = await ownServer();
    await waitFor(() => childrenOf(own.child.pid).length > 0, 'the program');
    const [programPid] = childrenOf(own.child.pid);
    // Half of a request's headers, an idle keep-alive connection, and a page.
    const half = connect(own.port, '127.0.0.1');
    half.on('error', () => {});
    half.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${own.port}\r\nX-Half: `);
    const idle = connect(own.port, '127.0.0.1');
    idle.on('error', () => {});
    idle.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${own.port}\r\n\r\n`);
    const page = pageSocket(own.port);
    await page.opened;
    own.child.kill(signal);
    const { code } = await guard(own.exited, `the server after ${signal}`);
    assert.equal(code, 0, signal);
    await waitFor(() => processGone(programPid), `the program's end after ${signal}`, 30000);
    half.destroy();
    idle.destroy();
  }
});

test('a program that will not end is killed when the server stops', async () => {
  const pidFile = join(folder, 'never-ends.written');
  const own = await ownServer([brokenProgram, 'never-ends', pidFile], process.env, process.execPath);
  await waitFor(() => {
    try {
      return readFileSync(pidFile, 'utf8').length > 0;
    } catch {
      return false;
    }
  }, 'the program');
  const programPid = Number(readFileSync(pidFile, 'utf8'));
  own.child.kill('SIGTERM');
  await guard(own.exited, 'the server after SIGTERM');
  await waitFor(() => processGone(programPid), "the program's end", 30000);
});

test('screenshots from a page are one at a time, and few a second from all pages', async () => {
  const page = pageSocket(viewer.port);
  await page.opened;
  await waitFor(() => page.samples.length > 0, 'the stream');
  const shots = join(folder, 'shots');
  const before = readdirSync(shots).length;
  const started = Date.now();
  const requests = 3000;
  for (let i = 0; i < requests; ++i) page.send('{"screenshot":true}');
  const answers = () => page.texts.filter((text) => 'png' in text);
  await waitFor(() => answers().length === requests, 'an answer to every request');
  const seconds = (Date.now() - started) / 1000;
  const taken = answers().filter((answer) => !answer.busy);
  assert.ok(taken.length >= 1, 'the first request is taken');
  assert.ok(taken.length <= 2 * Math.ceil(seconds + 1), `${taken.length} screenshots in ${seconds} s`);
  assert.equal(readdirSync(shots).length - before, taken.filter((answer) => answer.ok).length);
  // A second page asks while the first one's request is under way.
  const other = pageSocket(viewer.port);
  await other.opened;
  page.send('{"screenshot":true}');
  other.send('{"screenshot":true}');
  await waitFor(() => other.texts.some((text) => 'png' in text), "the other page's answer");
  page.close();
  other.close();
  await assertServing();
});

test('a port in use, a folder that cannot be made, or a bad argument is a sentence and a status, not a stack trace', async () => {
  const holder = createServer().listen(0, '127.0.0.1');
  await new Promise((r) => holder.once('listening', r));
  const busy = holder.address().port;
  const aFile = join(folder, 'a-file');
  writeFileSync(aFile, '');
  const cases = [
    [['--port', String(busy)], 1, `port ${busy} is in use`],
    [['--screenshots', aFile], 1, 'the screenshots folder cannot be made: EEXIST'],
    [['--screenshots', join(folder, 'x'.repeat(300))], 1, 'the screenshots folder cannot be made: ENAMETOOLONG'],
    [['--port', 'eighty'], 64, '--port wants a port number'],
    [['--port', '70000'], 64, '--port wants a port number'],
    [['--port'], 64, 'missing value after --port'],
    [['--bogus'], 64, 'unknown argument --bogus'],
  ];
  try {
    for (const [args, status, sentence] of cases) {
      const own = startServerCommand(['--program', program, '--screenshots', join(folder, 'unused'), ...args]);
      ownServers.push(own);
      // (a later --screenshots wins over the first)
      const { code } = await guard(own.exited, `the server with ${args.join(' ')}`);
      assert.equal(code, status, args.join(' '));
      const [first] = own.output.stderr.split('\n');
      assert.match(first, new RegExp(`^iphone-screen-viewer: .*${sentence.replace(/[-[\]]/g, '\\$&')}`), args.join(' '));
      assert.doesNotMatch(own.output.stderr, /Unhandled|at .*\.js:\d+/, args.join(' '));
    }
  } finally {
    holder.close();
  }
});

test('programs that break the protocol leave the server serving', async () => {
  for (const behaviour of ['garbage', 'huge-length', 'bogus-session']) {
    const markFile = join(folder, `${behaviour}.written`);
    const own = await ownServer([brokenProgram, behaviour, markFile], process.env, process.execPath);
    const page = pageSocket(own.port);
    await page.opened;
    // Either the server has read all that the program wrote (the program
    // marks when it has written it all), or it has found the stream broken
    // and ended the program.
    const ended = () => page.texts.some((text) => text.program?.state === 'ended');
    await waitFor(() => existsSync(markFile) || ended(), `all of the output of ${behaviour}, or its end`);
    const answer = await rawExchange(own.port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${own.port}\r\nConnection: close\r\n\r\n`);
    assert.match(answer, /^HTTP\/1\.1 200/, behaviour);
    assert.equal(own.child.exitCode, null, `${behaviour}: ${own.output.stderr}`);
    page.close();
    own.child.kill('SIGTERM');
    assert.equal((await guard(own.exited, 'the server')).code, 0, behaviour);
  }
});
