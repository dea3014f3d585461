// The process that writes a recording's files (started by file_writer.js).
// Every operation on the disk happens here and never in the parent: a disk
// that stalls (a frozen file system, a network share gone away, a pipe that
// nobody reads) blocks this process only, while the parent's event loop, its
// thread pool and its exit never wait for it. It writes what it was given
// even after the parent has gone, and a file it is not told is whole is cut
// back to its last complete fragment, so that it plays to its end.
//
// Input: the frames of file_writer_wire.js. Output, one JSON line each:
// {"written":N} once the file holds N bytes; {"error":{...}} when the file
// cannot be written (then it is cut); and one last line per file,
// {"finished":N} or {"cut":N,"removed":BOOL}.

import { closeSync, constants, fstatSync, ftruncateSync, openSync, readSync, unlinkSync, writeSync } from 'node:fs';

import { Op } from './file_writer_wire.js';

// A terminal's Ctrl-C or hang-up goes to the parent's whole process group:
// the parent ends, and this process finishes the file from what it has.
for (const signal of ['SIGINT', 'SIGHUP']) process.on(signal, () => {});

const pause = new Int32Array(new SharedArrayBuffer(4));
let parentListens = true;

function report(event) {
  if (!parentListens) return;
  try {
    writeAll(1, Buffer.from(`${JSON.stringify(event)}\n`));
  } catch {
    // The parent has gone; the files are still finished or cut.
    parentListens = false;
  }
}

// Writes every byte: a write may take only part (a disk filling up, a pipe).
function writeAll(fd, bytes) {
  let at = 0;
  while (at < bytes.length) {
    try {
      at += writeSync(fd, bytes, at, bytes.length - at);
    } catch (error) {
      if (error.code !== 'EAGAIN' && error.code !== 'EINTR') throw error;
      Atomics.wait(pause, 0, 0, 1);
    }
  }
}

// Fills `buffer` from standard input; false at its end.
function readAll(buffer) {
  let at = 0;
  while (at < buffer.length) {
    let read;
    try {
      read = readSync(0, buffer, at, buffer.length - at, null);
    } catch (error) {
      if (error.code !== 'EAGAIN' && error.code !== 'EINTR') return false;
      Atomics.wait(pause, 0, 0, 1);
      continue;
    }
    if (read === 0) return false;
    at += read;
  }
  return true;
}

let file = null; // { path, fd, created, regular, written, complete, failed }

function open(path) {
  file = { path, fd: -1, created: false, regular: false, written: 0, complete: 0, failed: false };
  // Without waiting: a named pipe that nothing reads fails at once (ENXIO)
  // instead of waiting for a reader. O_EXCL first tells a file this
  // recording made (and may remove when it got no fragment) from one it
  // replaced.
  const flags = constants.O_WRONLY | constants.O_CREAT | constants.O_NONBLOCK;
  try {
    try {
      file.fd = openSync(path, flags | constants.O_EXCL, 0o666);
      file.created = true;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      file.fd = openSync(path, flags | constants.O_TRUNC, 0o666);
    }
    const stats = fstatSync(file.fd);
    file.regular = stats.isFile();
    if (stats.isFIFO()) {
      // A reader is there: its pace is the disk's, waited for as a disk is.
      const waiting = openSync(path, constants.O_WRONLY);
      closeSync(file.fd);
      file.fd = waiting;
    }
  } catch (error) {
    fail(error);
  }
}

function write(bytes) {
  if (!file || file.failed) return;
  try {
    writeAll(file.fd, bytes);
  } catch (error) {
    fail(error);
    return;
  }
  file.written += bytes.length;
  report({ written: file.written });
}

function fail(error) {
  if (file.failed) return;
  file.failed = true;
  report({ error: { code: error.code ?? null, errno: error.errno ?? null, syscall: error.syscall ?? null, message: error.message } });
  cut();
}

// Cuts the file back to its last complete fragment: what a player reads to
// its end. A file this recording made that holds no fragment is removed.
function cut() {
  let removed = false;
  if (file.fd >= 0) {
    if (file.regular) {
      try {
        if (file.complete === 0 && file.created) {
          unlinkSync(file.path);
          removed = true;
        } else {
          ftruncateSync(file.fd, Math.min(file.complete, file.written));
        }
      } catch {
        // What is there stays: it plays up to its last complete fragment.
      }
    }
    closeQuietly(file.fd);
  } else {
    removed = true; // never made
  }
  report({ cut: removed ? 0 : Math.min(file.complete, file.written), removed });
  file.fd = -1;
}

function closeQuietly(fd) {
  try {
    closeSync(fd);
  } catch {
    // Nothing more to do with it.
  }
}

function finish() {
  if (!file || file.failed) return;
  try {
    closeSync(file.fd);
  } catch (error) {
    file.fd = -1;
    file.failed = true;
    report({ error: { code: error.code ?? null, errno: error.errno ?? null, syscall: error.syscall ?? null, message: error.message } });
    report({ cut: file.written, removed: false });
    return;
  }
  file.fd = -1;
  report({ finished: file.written });
  file = null;
}

const head = Buffer.alloc(5);
while (readAll(head)) {
  const payload = Buffer.alloc(head.readUInt32BE(1));
  if (!readAll(payload)) break;
  switch (head[0]) {
    case Op.open:
      open(payload.toString('utf8'));
      break;
    case Op.data:
      write(payload);
      break;
    case Op.complete:
      if (file) file.complete = Number(payload.toString('latin1'));
      break;
    case Op.finish:
      finish();
      break;
    case Op.abandon:
      if (file && !file.failed) {
        file.failed = true;
        cut();
      }
      file = null;
      break;
    default:
      break;
  }
}
// The parent has gone, or ended the recording without finishing the file.
if (file && !file.failed) cut();
process.exit(0);
