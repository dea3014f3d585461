// The viewer's HTTP server: serves the page's files, to requests for its own
// host name only, and nothing else. Whatever a request holds (a target that
// is no URL, half its headers, a flood), it is answered or dropped and the
// server goes on; no connection outlives `close()`.

import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const html = 'text/html; charset=utf-8';
const script = 'text/javascript; charset=utf-8';

// The protocol's constants as the Node.js library has them, generated from
// the protocol's one description: the page imports this very module, so the
// page and the server read the program's message types alike.
const protocolModule = fileURLToPath(import.meta.resolve('iphone-screen/protocol.js'));

// The files served, by request path.
function pageFiles(pageFolder) {
  return new Map([
    ['/', { path: join(pageFolder, 'index.html'), type: html }],
    ['/viewer.js', { path: join(pageFolder, 'viewer.js'), type: script }],
    ['/live_decoder.js', { path: join(pageFolder, 'live_decoder.js'), type: script }],
    ['/painter.js', { path: join(pageFolder, 'painter.js'), type: script }],
    ['/yuv_scaler.js', { path: join(pageFolder, 'yuv_scaler.js'), type: script }],
    ['/protocol.js', { path: protocolModule, type: script }],
  ]);
}

// The path of a request target, without its query: the target is taken as
// the client sent it, never parsed as a URL (`//[`, `http://[` and the like
// are no URL, and only our own paths are served anyway).
export function requestPath(target) {
  const end = target.search(/[?#]/);
  return end === -1 ? target : target.slice(0, end);
}

// pageFolder: where the page's files are. isOwnHost(host): whether a Host
// header names this server.
export function createHttpServer(pageFolder, isOwnHost) {
  const files = pageFiles(pageFolder);
  const server = createServer(
    {
      // A request whose headers or body do not come in time is dropped,
      // checked every second, so half-sent requests cannot pile up.
      headersTimeout: 10000,
      requestTimeout: 15000,
      connectionsCheckingInterval: 1000,
      keepAliveTimeout: 2000,
    },
    (request, response) => {
      try {
        answer(request, response);
      } catch {
        if (!response.headersSent) response.writeHead(500);
        response.end();
      }
    },
  );
  // Pages, their files and a margin: a local process that opens connections
  // without end is refused past this.
  server.maxConnections = 128;
  // A connection that sends nothing at all is not a request whose headers
  // are late, and would be kept for ever: it is closed after this long
  // without a byte. (An open WebSocket is closed when it stops reading
  // instead: see IdlePages.)
  server.timeout = 10000;
  // A connection that sends what is no HTTP is closed.
  server.on('clientError', (error, socket) => {
    if (socket.writable && error.code !== 'ECONNRESET') socket.end('HTTP/1.1 400 Bad Request\r\nconnection: close\r\n\r\n');
    else socket.destroy();
  });

  function answer(request, response) {
    // A page on another site may reach this port through a name that
    // resolves to 127.0.0.1; it would not send our host name.
    if (!isOwnHost(request.headers.host)) {
      response.writeHead(403).end();
      return;
    }
    const path = requestPath(request.url);
    if (path === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    const page = files.get(path);
    if (request.method !== 'GET' || !page) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': page.type, 'cache-control': 'no-store' });
    response.end(readFileSync(page.path));
  }

  return server;
}
