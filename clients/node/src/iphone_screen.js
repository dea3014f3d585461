// Starts iphone-screen as a child process and gives its messages, encoder
// sessions, screenshot answers and error report to a Node.js application.

import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { performance } from 'node:perf_hooks';

import { annexB, codecString, parameterSets } from './avc.js';
import { MessageSplitter } from './message_splitter.js';

export const MessageType = Object.freeze({
  configuration: 1,
  keyFrame: 2,
  deltaFrame: 3,
  size: 16,
  png: 18,
});

const typeNames = new Map(Object.entries(MessageType).map(([name, code]) => [code, name]));

// The program's error report ({"error":KIND,"detail":DETAIL} then status 2),
// or an end it did not explain (a crash, a signal, a program that would not
// start), with `kind` null then.
export class ProgramError extends Error {
  constructor(kind, detail, status, signal = null) {
    super(kind ? `iphone-screen: ${kind}: ${detail}` : `iphone-screen: ${detail}`);
    this.name = 'ProgramError';
    this.kind = kind;
    this.detail = detail;
    this.status = status;
    this.signal = signal;
  }
}

// One encoder session: opened by a size message, ready for a decoder once its
// configuration record has come.
class Session {
  constructor(index, width, height) {
    this.index = index;
    this.width = width;
    this.height = height;
    this.configuration = null;
    this.codec = null;
    this.lengthSize = 4;
  }

  // What VideoDecoder.configure() takes as it is.
  get decoderConfig() {
    return { codec: this.codec, description: this.configuration, codedWidth: this.width, codedHeight: this.height };
  }
}

class Message {
  constructor(type, payload, time, session) {
    this.type = type;
    this.name = typeNames.get(type) ?? 'unknown';
    this.payload = payload;
    this.time = time; // performance.now() when the bytes that completed it were read
    this.session = session;
  }

  get isSample() {
    return this.type === MessageType.keyFrame || this.type === MessageType.deltaFrame;
  }

  get isKey() {
    return this.type === MessageType.keyFrame;
  }

  // A sample as an Annex-B byte stream; a key frame brings its session's
  // parameter sets along, so a file of these from the first key frame on
  // (across rotations too) is a stream that `.h264` readers decode.
  annexB() {
    if (!this.isSample) throw new TypeError(`a ${this.name} message is not a sample`);
    const configuration = this.isKey ? this.session?.configuration ?? undefined : undefined;
    return annexB(this.payload, this.session?.lengthSize ?? 4, configuration);
  }
}

function parseJson(payload) {
  try {
    return JSON.parse(payload.toString('utf8'));
  } catch {
    return null;
  }
}

function parseReport(text) {
  const line = text.split('\n', 1)[0];
  try {
    const report = JSON.parse(line);
    if (report && typeof report.error === 'string' && typeof report.detail === 'string') return report;
  } catch {
    // Not a report: the caller describes the end instead.
  }
  return null;
}

export class IphoneScreen extends EventEmitter {
  #child;
  #splitter = new MessageSplitter();
  #iterate;
  #keep; // whether messages go on the queue for the iterator
  #queue = [];
  #waiting = null; // the pending next() of the iterator, if it waits
  #pending = []; // screenshot requests, oldest first
  #session = null;
  #sessions = 0;
  #stderr = '';
  #inputEnded = false;
  #killedByUs = false;
  #brokenStream = false;
  #ended = null; // { status, signal, error } once the program and its streams have closed
  #endedPromise;
  #resolveEnded;

  // REQUIRES: `program` is the path of iphone-screen (or iphone-screen-sim).
  // options: args, env, cwd; iterate (default true): keep messages for the
  // async iterator; false when only events are used, so none pile up.
  constructor(program, options = {}) {
    super();
    this.#iterate = options.iterate ?? true;
    this.#keep = this.#iterate;
    this.#endedPromise = new Promise((resolve) => {
      this.#resolveEnded = resolve;
    });
    this.#child = spawn(program, options.args ?? [], {
      env: options.env ?? process.env,
      cwd: options.cwd,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.pid = this.#child.pid;
    // Writes to a program that has ended fail with EPIPE; the end itself is
    // reported through 'close'.
    this.#child.stdin.on('error', () => {});
    this.#child.stdout.on('error', () => {});
    this.#child.stdout.on('data', (bytes) => this.#take(bytes));
    this.#child.stderr.setEncoding('utf8');
    this.#child.stderr.on('data', (text) => {
      if (this.#stderr.length < 65536) this.#stderr += text;
    });
    this.#child.on('error', (error) => {
      // The program could not be started (or signalled); 'close' may not follow.
      this.#finish(null, null, new ProgramError(null, error.message, null));
    });
    this.#child.on('close', (status, signal) => this.#finish(status, signal, null));
  }

  // The session of the latest size message.
  get session() {
    return this.#session;
  }

  #take(bytes) {
    const time = performance.now();
    for (const { type, payload } of this.#splitter.push(bytes)) this.#deliver(type, payload, time);
    if (this.#splitter.broken) {
      this.#child.stdout.destroy();
      this.#brokenStream = true;
    }
  }

  #deliver(type, payload, time) {
    let session = this.#session;
    if (type === MessageType.size) {
      const size = parseJson(payload);
      session = this.#session = new Session(++this.#sessions, size?.width ?? 0, size?.height ?? 0);
    } else if (type === MessageType.configuration && session) {
      session.configuration = payload;
      try {
        session.codec = codecString(payload);
        session.lengthSize = parameterSets(payload).lengthSize;
      } catch {
        session.codec = null;
      }
    }
    const message = new Message(type, payload, time, session);
    if (type === MessageType.png) {
      const answer = parseJson(payload);
      message.png = answer;
      const request = this.#pending.shift();
      if (request) request.resolve(answer?.ok === true);
    }
    if (this.#keep) this.#enqueue(message);
    this.emit('message', message);
    if (type === MessageType.configuration && session) this.emit('session', session);
  }

  #enqueue(message) {
    if (this.#waiting) {
      const { resolve } = this.#waiting;
      this.#waiting = null;
      resolve({ value: message, done: false });
    } else {
      this.#queue.push(message);
    }
  }

  #finish(status, signal, startError) {
    if (this.#ended) return;
    let error = startError;
    if (!error) {
      const report = parseReport(this.#stderr);
      if (report) {
        error = new ProgramError(report.error, report.detail, status, signal);
      } else if (this.#brokenStream) {
        error = new ProgramError(null, 'the stream is broken (a message of length 0)', status, signal);
      } else if (status !== 0 && !this.#killedByUs) {
        const how = signal ? `was ended by ${signal}` : `ended with status ${status}`;
        error = new ProgramError(null, `${how}${this.#stderr ? `: ${this.#stderr.trim()}` : ''}`, status, signal);
      }
    }
    this.#ended = { status, signal, error };
    const unanswered = this.#pending.splice(0);
    for (const request of unanswered) {
      request.reject(error ?? new Error(`iphone-screen ended before answering the screenshot ${request.path}`));
    }
    if (this.#waiting) {
      const { resolve, reject } = this.#waiting;
      this.#waiting = null;
      if (error) reject(error);
      else resolve({ value: undefined, done: true });
    }
    this.#resolveEnded(this.#ended);
    this.emit('exit', { status, signal }, error);
  }

  // Asks for a PNG of the latest frame at `path`: true once the whole file is
  // there, false when the program could not save it. Rejects when the program
  // ends before answering. Answers come in the order of the requests.
  screenshot(path) {
    if (typeof path !== 'string' || path.includes('\n')) {
      return Promise.reject(new TypeError('a screenshot path is a string without a line feed'));
    }
    if (this.#ended) {
      return Promise.reject(this.#ended.error ?? new Error('iphone-screen has ended'));
    }
    if (this.#inputEnded) return Promise.reject(new Error('iphone-screen is closing'));
    return new Promise((resolve, reject) => {
      this.#pending.push({ path, resolve, reject });
      this.#child.stdin.write(`png ${path}\n`);
    });
  }

  // Asks for a key frame: the next frame the program encodes is one. A
  // build that does not know the command ignores the line.
  requestKeyFrame() {
    if (this.#ended || this.#inputEnded) return;
    this.#child.stdin.write('keyframe\n');
  }

  // The async iterator of messages, from the program's start on. Ends when
  // the program does; throws its ProgramError when it reported one. Leaving
  // the loop early (break) closes the program.
  [Symbol.asyncIterator]() {
    if (!this.#iterate) throw new Error('this IphoneScreen was started with iterate: false');
    return {
      next: () => {
        if (this.#queue.length > 0) return Promise.resolve({ value: this.#queue.shift(), done: false });
        if (this.#ended) {
          return this.#ended.error ? Promise.reject(this.#ended.error) : Promise.resolve({ value: undefined, done: true });
        }
        return new Promise((resolve, reject) => {
          this.#waiting = { resolve, reject };
        });
      },
      return: async () => {
        await this.close().catch(() => {});
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  // Resolves with { status, signal } when the program has ended and all its
  // output has been read; rejects with a ProgramError when it reported one.
  get exited() {
    return this.#endedPromise.then(({ status, signal, error }) => {
      if (error) throw error;
      return { status, signal };
    });
  }

  // Ends the program by closing its standard input, as the protocol asks,
  // and waits for it; kills it if it has not ended within `timeoutMs`.
  // Messages not yet taken from the iterator are dropped.
  async close(timeoutMs = 5000) {
    this.#inputEnded = true;
    this.#keep = false;
    this.#queue = [];
    this.#child.stdin.end();
    // The program may be blocked writing to a full pipe; keep reading so it
    // sees the end of its input.
    this.#child.stdout.resume();
    if (!this.#ended) {
      let timer;
      const timedOut = new Promise((resolve) => {
        timer = setTimeout(resolve, timeoutMs, 'timeout');
      });
      if ((await Promise.race([this.#endedPromise, timedOut])) === 'timeout') {
        this.#killedByUs = true;
        this.#child.kill('SIGKILL');
      }
      clearTimeout(timer);
    }
    return this.exited;
  }
}

// Starts `program` (the path of iphone-screen) with `options` (args, env,
// cwd, iterate).
export function start(program, options = {}) {
  return new IphoneScreen(program, options);
}
