#!/usr/bin/env node
// The live viewer's server: keeps iphone-screen running, serves the page on
// 127.0.0.1 only, and sends the program's stream to each page over a
// WebSocket. Screenshots are saved through the program's png command, under
// names the server makes in a folder chosen when the server starts: a page
// never names a path.
//
//   server.js --program PATH [--port N] [--screenshots DIR] [-- PROGRAM ARGUMENTS...]

import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startViewer } from './lib/viewer.js';

export { startViewer };

// After SIGINT or SIGTERM the viewer is gone within this, whatever its
// connections and the program do.
const stopDeadlineMs = 2500;

function usage(problem) {
  console.error(`iphone-screen-viewer: ${problem}`);
  console.error('usage: server.js --program PATH [--port N] [--screenshots DIR] [-- PROGRAM ARGUMENTS...]');
  process.exit(64);
}

function parseArguments(argv) {
  const options = { program: null, port: 0, screenshots: 'screenshots', args: [] };
  for (let i = 0; i < argv.length; ++i) {
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`missing value after ${argv[i]}`));
    if (argv[i] === '--program') options.program = value();
    else if (argv[i] === '--port') {
      const text = value();
      options.port = /^\d{1,5}$/.test(text) ? Number(text) : NaN;
    }
    else if (argv[i] === '--screenshots') options.screenshots = value();
    else if (argv[i] === '--') {
      options.args = argv.slice(i + 1);
      break;
    } else usage(`unknown argument ${argv[i]}`);
  }
  if (!options.program) usage('--program is needed');
  if (!Number.isInteger(options.port) || options.port > 65535) usage('--port wants a port number (0 to 65535)');
  return options;
}

function listeningProblem(error, port) {
  if (error.code === 'EADDRINUSE') return `port ${port} is in use: give another with --port, or none to take any free one`;
  if (error.code === 'EACCES') return `port ${port} may not be used by this user: give another with --port`;
  return `cannot listen on 127.0.0.1:${port}: ${error.message}`;
}

async function main(argv) {
  const options = parseArguments(argv);
  let viewer;
  try {
    viewer = await startViewer({ ...options, log: (line) => console.error(line) });
  } catch (error) {
    if (error.syscall === 'listen') console.error(`iphone-screen-viewer: ${listeningProblem(error, options.port)}`);
    else if (error.syscall === 'mkdir') {
      console.error(`iphone-screen-viewer: the screenshots folder cannot be made: ${error.message}`);
    }
    else console.error(`iphone-screen-viewer: ${error.message}`);
    process.exit(1);
  }
  console.log(`viewer: ${viewer.url}`);
  console.log(`screenshots go to ${viewer.folder}`);

  const stop = (status) => {
    // Whatever hangs, the process ends by the deadline.
    setTimeout(() => process.exit(status), stopDeadlineMs);
    viewer.close().finally(() => process.exit(status));
  };
  process.once('SIGINT', () => stop(0));
  process.once('SIGTERM', () => stop(0));
  process.once('SIGHUP', () => stop(0));
  // An end that would only repeat (an unknown argument) ends the viewer with
  // the program's report.
  viewer.final.then((end) => {
    console.error(`iphone-screen: ${end.detail}`);
    stop(2);
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  await main(process.argv.slice(2));
}
