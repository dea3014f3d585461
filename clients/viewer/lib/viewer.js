// The live viewer: an HTTP server on 127.0.0.1 for the page, a WebSocket for
// each page, and the program kept running behind them.

import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { WebSocketServer } from 'ws';

import { createHttpServer } from './http_server.js';
import { IdlePages } from './idle_pages.js';
import { KeyFrameRequests } from './key_frames.js';
import { Outbox, OutboxTally } from './outbox.js';
import { PageStreams } from './page_streams.js';
import { ProgramSupervisor } from './program_supervisor.js';
import { Screenshots } from './screenshots.js';
import { maxPageMessage, parsePageMessage } from './wire.js';

const pageFolder = join(dirname(fileURLToPath(import.meta.url)), '../page');
// Pages at once: each gets the whole stream, so a local process that opens
// connections without end is refused past this.
const maxPages = 16;
// A connection that has not shown it reads for this long is closed, so that
// connections nobody reads cannot take those places.
const idleMs = 10000;

// Listens on `port` (0: any free one) of 127.0.0.1; rejects with the
// listening error (a port in use, say) before starting anything else.
function listen(server, port) {
  return new Promise((resolveListening, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolveListening();
    });
  });
}

// options: program (path), args, env, port (0: any free one), screenshots
// (the folder screenshots go to; made if missing), log (a function, or
// null), everySample (send every sample to every page whatever its pace:
// for tests and measurements that count them), idleMs (how long a
// connection that does not read is kept: tests make it shorter).
// The result's `final` resolves with the program's end when it is one that
// starting the program again would only repeat; the viewer has then stopped
// starting it, and the caller decides what to do.
export async function startViewer(options) {
  const folder = resolve(options.screenshots);
  mkdirSync(folder, { recursive: true });
  const log = options.log ?? (() => {});

  let port = 0;
  const isOwnHost = (host) => host === `127.0.0.1:${port}` || host === `localhost:${port}`;
  const isOwnOrigin = (origin) => origin === `http://127.0.0.1:${port}` || origin === `http://localhost:${port}`;

  const server = createHttpServer(pageFolder, isOwnHost);
  await listen(server, options.port ?? 0);
  port = server.address().port;
  // Errors after listening (none expected) must not end the process.
  server.on('error', (error) => log(`viewer: ${error.message}`));

  const supervisor = new ProgramSupervisor(options.program, { args: options.args, env: options.env ?? process.env });
  const keyFrames = new KeyFrameRequests(() => supervisor.requestKeyFrame());
  const streams = new PageStreams(keyFrames, { everySample: options.everySample ?? false });
  const screenshots = new Screenshots(folder, (path) => supervisor.screenshot(path));
  const outboxes = new OutboxTally();
  const idle = new IdlePages(options.idleMs ?? idleMs);
  let programState = JSON.stringify({ program: { state: 'running' } });

  const sockets = new WebSocketServer({
    server,
    path: '/stream',
    // A page's messages are small and whole: a longer one, or one in many
    // fragments, closes its connection instead of being buffered.
    maxPayload: maxPageMessage,
    maxFragments: 16,
    perMessageDeflate: false,
    // Only the viewer's own page may connect: a page of another origin open
    // in the same browser could otherwise stream the screen or ask for files.
    verifyClient: ({ origin, req }, done) => {
      if (!isOwnOrigin(origin) || !isOwnHost(req.headers.host)) done(false, 401);
      else if (streams.size >= maxPages) done(false, 503);
      else done(true);
    },
  });
  sockets.on('error', (error) => log(`viewer: ${error.message}`));

  sockets.on('connection', (socket) => {
    // Everything this page is sent goes through its outbox, answers too.
    const outbox = new Outbox(socket, outboxes);
    // A malformed message (too long, not UTF-8, unmasked, an unknown opcode)
    // closes this connection only.
    socket.on('error', () => socket.terminate());
    socket.on('close', () => {
      streams.remove(outbox);
      idle.remove(socket);
    });
    outbox.send(programState);
    streams.add(outbox);
    idle.add(socket, outbox);
    // Each message is handled as it is read, and leaves nothing behind but
    // what it is answered with, which the outbox bounds.
    socket.on('message', (data, isBinary) => {
      const request = parsePageMessage(data, isBinary);
      if (!request) return;
      if ('received' in request) streams.acknowledge(outbox, request.received);
      else if (request.keyframe === true) streams.wantsKeyFrame(outbox);
      else if (request.screenshot === true) {
        screenshots.take(outbox).then((answer) => outbox.send(JSON.stringify(answer)));
      }
    });
  });
  idle.start();

  supervisor.on('message', (message) => streams.forward(message));
  supervisor.on('running', () => {
    programState = JSON.stringify({ program: { state: 'running' } });
    streams.sendText(programState);
  });
  supervisor.on('ended', (end, restartInMs) => {
    if (restartInMs !== null) {
      log(`iphone-screen: ${end.kind ? `${end.kind}: ` : ''}${end.detail} (starting it again in ${restartInMs / 1000} s)`);
    }
    streams.ended();
    keyFrames.stop();
    programState = JSON.stringify({ program: { state: 'ended', ...end, restartInMs } });
    streams.sendText(programState);
  });
  const final = new Promise((resolveFinal) => supervisor.once('final', resolveFinal));
  supervisor.start();

  let closing = null;
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    address: server.address(),
    folder,
    final,
    get stats() {
      return {
        ...streams.stats,
        pages: streams.size,
        starts: supervisor.starts,
        keyFrameRequests: keyFrames.made,
        screenshots: screenshots.made,
        screenshotsRefused: screenshots.refused,
        // The most any page has had on its way, and the pages closed for
        // holding too much or for not reading.
        mostHeldBytes: outboxes.mostBytes,
        mostHeldMessages: outboxes.mostMessages,
        closedHolding: outboxes.overflowed,
        closedIdle: idle.closed,
      };
    },
    // Ends every connection and the program; resolves when all are gone.
    close() {
      closing ??= (async () => {
        keyFrames.stop();
        idle.stop();
        for (const socket of sockets.clients) socket.terminate();
        sockets.close();
        const closed = new Promise((done) => server.close(done));
        server.closeAllConnections();
        await Promise.all([closed, supervisor.stop()]);
      })();
      return closing;
    },
  };
}
