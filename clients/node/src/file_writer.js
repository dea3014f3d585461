// The parent's side of a recording's writer process (file_writer_process.js):
// the recording hands it the bytes of its files, one file after the other,
// and hears back how far each has been written, and how each ended.
//
// Nothing here touches the disk, so nothing here can wait for it: bytes go
// into the process's input pipe at once, and what the pipe has not taken yet
// waits in memory, which the recording bounds (recordingBacklogBytes). While
// a file is being written the process keeps the parent's event loop alive,
// as any work in progress does; release() gives up on what the pipe has not
// taken, and lets the parent end without waiting for the disk.

import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { Op, frame } from './file_writer_wire.js';

const processPath = fileURLToPath(new URL('./file_writer_process.js', import.meta.url));

// An error as Node.js's own file system errors are made: `code` (ENOSPC,
// EACCES...), `errno`, `syscall` and `path`.
function fileError({ code, errno, syscall, message }, path) {
  const error = new Error(message);
  if (code !== null) error.code = code;
  if (errno !== null) error.errno = errno;
  if (syscall !== null) error.syscall = syscall;
  error.path = path;
  return error;
}

export class FileWriter {
  #child = null;
  #files = []; // the files opened and not yet ended, oldest first
  #ended = null; // why the process ended, once it has
  #released = false;
  #stderr = '';

  // Begins the next file. `hooks`: onWritten(bytes), the file holds that
  // many bytes now; onError(error), it could not be written (and was cut).
  // Returns the file's end: a promise of { finished: true } or { cut: bytes,
  // removed }, never rejected.
  open(path, hooks = {}) {
    this.#start();
    let settle;
    const ended = new Promise((resolve) => {
      settle = resolve;
    });
    const file = { path, hooks, settle };
    if (this.#ended) {
      hooks.onError?.(this.#ended);
      settle({ cut: 0, removed: true });
      return ended;
    }
    this.#files.push(file);
    this.#ref();
    this.#send(Op.open, Buffer.from(path, 'utf8'));
    return ended;
  }

  write(bytes) {
    this.#send(Op.data, bytes);
  }

  // The file holds complete fragments up to `offset`.
  complete(offset) {
    this.#send(Op.complete, Buffer.from(String(offset), 'latin1'));
  }

  finish() {
    this.#send(Op.finish);
  }

  abandon() {
    this.#send(Op.abandon);
  }

  // No more files: the process ends once it has written what it has.
  end() {
    if (this.#child && !this.#ended) this.#child.stdin.end();
  }

  // Gives up on the files still being written (a stalled disk): what the
  // pipe has not taken is dropped, and a write waiting for the pipe would
  // otherwise keep the parent's event loop alive. The process writes what
  // it has once the disk takes it, and cuts the file back to its last
  // complete fragment.
  release() {
    this.#released = true;
    this.#child?.stdin.destroy();
    this.#unref();
  }

  #start() {
    if (this.#child) return;
    // Without NODE_OPTIONS (the parent's loaders and hooks are not this
    // process's), and as Node.js where the parent is an Electron application.
    const env = { ...process.env, ELECTRON_RUN_AS_NODE: '1' };
    delete env.NODE_OPTIONS;
    try {
      this.#child = spawn(process.execPath, [processPath], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    } catch (error) {
      this.#child = { stdin: { write() {}, end() {} } };
      this.#processEnded(error);
      return;
    }
    const child = this.#child;
    child.on('error', (error) => this.#processEnded(error));
    child.stdin.on('error', () => {}); // the process has ended: 'close' says how
    child.stdout.on('error', () => {});
    child.stderr.on('error', () => {});
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      if (this.#stderr.length < 4096) this.#stderr += text;
    });
    let partial = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      const lines = (partial + text).split('\n');
      partial = lines.pop();
      for (const line of lines) {
        let event;
        try {
          event = JSON.parse(line);
        } catch {
          continue; // not one of the process's own lines
        }
        this.#heard(event);
      }
    });
    child.on('close', (status, signal) => {
      const said = this.#stderr.trim() ? `: ${this.#stderr.trim()}` : '';
      this.#processEnded(new Error(`the recording's writer process ended (${signal ?? `status ${status}`})${said}`));
    });
  }

  #send(op, payload) {
    if (this.#ended || !this.#child) return;
    this.#child.stdin.write(frame(op, payload));
  }

  #heard(event) {
    const file = this.#files[0];
    if (!file) return;
    if ('written' in event) {
      file.hooks.onWritten?.(event.written);
    } else if ('error' in event) {
      file.hooks.onError?.(fileError(event.error, file.path));
    } else {
      this.#files.shift();
      file.settle('finished' in event ? { finished: true } : { cut: event.cut, removed: event.removed });
      if (this.#files.length === 0) this.#unref();
    }
  }

  // Files not yet ended when the process went away are lost as far as the
  // parent can tell: each fails with why.
  #processEnded(error) {
    if (this.#ended) return;
    this.#ended = error;
    for (const file of this.#files.splice(0)) {
      file.hooks.onError?.(error);
      file.settle({ cut: 0, removed: false });
    }
    this.#unref();
  }

  #ref() {
    if (this.#released || !this.#child?.ref) return;
    this.#child.ref();
    for (const pipe of [this.#child.stdin, this.#child.stdout, this.#child.stderr]) pipe.ref?.();
  }

  #unref() {
    if (!this.#child?.unref) return;
    this.#child.unref();
    for (const pipe of [this.#child.stdin, this.#child.stdout, this.#child.stderr]) pipe.unref?.();
  }
}
