// Starts iphone-screen as a child process and gives its messages, encoder
// sessions, screenshot answers and error report to a Node.js application.

import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { performance } from 'node:perf_hooks';

import { codecString, parameterSets } from './avc.js';
import { keyFrameCommand, pngCommand } from './commands.js';
import { ProgramError, ScreenEnded, parseReport } from './errors.js';
import { Message, MessageType, Session } from './message.js';
import { MessageQueue } from './message_queue.js';
import { MessageSplitter } from './message_splitter.js';
import { limits } from './protocol.js';
import { Recording } from './recording.js';
import { ScreenshotRequests } from './screenshot_requests.js';

export { MessageType } from './message.js';
export { ProgramError, ScreenEnded } from './errors.js';

// Once the program has exited, its output is read for this long at most: a
// process it started may hold the pipes open for ever.
const { outputGraceMs } = limits;
// A program that closed its standard output while it runs has nothing more
// to say but its report: it gets this long to exit, and is then killed.
const { closedOutputGraceMs } = limits;
// Commands not yet taken by the program's pipe (it stops reading while
// programUnansweredRequests requests or programUnansweredPathBytes of paths
// are unanswered): past this, a request is refused instead of held in
// memory.
const maxUnwrittenBytes = limits.unwrittenCommandBytes;
const maxWaitingScreenshots = limits.waitingScreenshots;

function parseJson(payload) {
  try {
    return JSON.parse(payload.toString('utf8'));
  } catch {
    return null;
  }
}

function dimension(value) {
  return Number.isSafeInteger(value) && value > 0 ? value : 0;
}

function checkOptions(options) {
  const { maxQueued = limits.queuedSamples, iterate = true } = options;
  if (!(maxQueued === Infinity || (Number.isSafeInteger(maxQueued) && maxQueued >= 1))) {
    throw new RangeError(`maxQueued is a whole number of samples, at least 1 (or Infinity), not ${maxQueued}`);
  }
  if (typeof iterate !== 'boolean') throw new TypeError('iterate is true or false');
  return { maxQueued, iterate };
}

function checkTimeout(timeout) {
  if (timeout !== undefined && !(typeof timeout === 'number' && timeout >= 0 && timeout <= 2 ** 31 - 1)) {
    throw new RangeError(`a timeout is a number of milliseconds from 0 to 2147483647, not ${timeout}`);
  }
}

// Checked before a request is sent: one whose signal could not be listened
// to would be sent and never waited for, and its answer would go to the
// next request for the same path.
function checkSignal(signal) {
  if (signal !== undefined && signal !== null && !(typeof signal.addEventListener === 'function' && typeof signal.aborted === 'boolean')) {
    throw new TypeError('signal is an AbortSignal');
  }
}

export class IphoneScreen extends EventEmitter {
  #child;
  #splitter = new MessageSplitter();
  #iterate;
  #queue = null; // messages for the iterator; null when they go to events only
  #requests = new ScreenshotRequests();
  #recordings = new Set();
  #finishing = []; // the recordings the program's end stopped, each settling once its files are finished
  #session = null;
  #sessions = 0;
  #stderr = '';
  #startError = null;
  #inputEnded = false;
  #outputLost = false; // the program's output could no longer be read
  #outputClosed = false; // the program closed its output and ran on, and was killed for it
  #killedByUs = false;
  #brokenStream = null; // why the stream is broken, once it is
  #keyFrameAsked = false;
  #ended = null; // { status, signal, error } once the program and its streams have closed
  #endedPromise;
  #resolveEnded;

  // REQUIRES: `program` is the path of iphone-screen (or iphone-screen-sim).
  // options: args, env, cwd; iterate (default true): keep messages for the
  // async iterator, false when only events are used; maxQueued (default 2):
  // samples that may wait for the iterator before the waiting ones are
  // discarded up to the next key frame.
  constructor(program, options = {}) {
    super();
    const { maxQueued, iterate } = checkOptions(options);
    this.#iterate = iterate;
    if (iterate) {
      // A parent that leaves what is never discarded untaken holds the
      // program back instead of holding all of it in memory.
      this.#queue = new MessageQueue(maxQueued, () => this.#askForKeyFrame(), {
        onFull: () => this.#child?.stdout.pause(),
        onRoom: () => this.#child?.stdout.resume(),
      });
    }
    this.#endedPromise = new Promise((resolve) => {
      this.#resolveEnded = resolve;
    });
    this.#child = this.#spawn(program, options);
    if (!this.#child) return;
    // Writes to a program that has ended fail with EPIPE; the end itself is
    // reported through 'close'.
    this.#child.stdin.on('error', () => {});
    this.#child.stdout.on('error', () => {
      this.#outputLost = true;
    });
    this.#child.stderr.on('error', () => {});
    this.#child.stdout.on('data', (bytes) => this.#take(bytes));
    this.#child.stdout.on('end', () => this.#outputEnded());
    this.#child.stderr.setEncoding('utf8');
    this.#child.stderr.on('data', (text) => {
      if (this.#stderr.length < 65536) this.#stderr += text;
    });
    this.#child.on('error', (error) => {
      // Only a failed start ends the screen here; a failed kill of a program
      // that has just ended is reported by its 'close'.
      if (error.syscall?.startsWith('spawn')) this.#notStarted(error);
    });
    this.#child.on('exit', () => this.#stopReadingSoon());
    this.#child.on('close', (status, signal) => this.#finish(status, signal));
  }

  // Starts the program, or returns null when the system refused at once: a
  // path or arguments too long, a working folder that is a file (thrown), no
  // file descriptors left for the pipes (a child without them, its 'error'
  // to follow). The screen then ends as for any start that failed, never
  // with an exception from start(); a wrong argument (a path holding NUL)
  // is the caller's mistake and is thrown.
  #spawn(program, options) {
    let child;
    try {
      child = spawn(program, options.args ?? [], {
        env: options.env ?? process.env,
        cwd: options.cwd,
        stdio: ['pipe', 'pipe', 'pipe'],
      });
    } catch (error) {
      if (typeof error.errno !== 'number') throw error;
      process.nextTick(() => this.#notStarted(error));
      return null;
    }
    if (child.stdin && child.stdout && child.stderr) return child;
    child.once('error', (error) => this.#notStarted(error));
    return null;
  }

  #notStarted(error) {
    this.#startError = error;
    this.#finish(null, null);
  }

  get pid() {
    return this.#child?.pid;
  }

  // The session of the latest size message.
  get session() {
    return this.#session;
  }

  // Samples discarded because the iterator did not take them in time.
  get dropped() {
    return this.#queue?.dropped ?? 0;
  }

  #take(bytes) {
    if (this.#brokenStream) return;
    const time = performance.now();
    for (const { type, payload } of this.#splitter.push(bytes)) this.#deliver(type, payload, time);
    if (this.#splitter.broken) {
      // Nothing after this can be trusted, and waiting for more would hang:
      // the program is ended, and the screen with it.
      this.#brokenStream = this.#splitter.brokenReason;
      this.#child.stdout.destroy();
      this.#child.kill('SIGKILL');
    }
  }

  #deliver(type, payload, time) {
    // A sample is a view of the bytes read, which go with it. Anything else
    // may be kept for long (a session's record, a message left untaken), and
    // gets bytes of its own rather than keeping all that was read with it.
    if (type !== MessageType.keyFrame && type !== MessageType.deltaFrame) payload = Buffer.from(payload);
    let session = this.#session;
    if (type === MessageType.size) {
      const size = parseJson(payload);
      session = this.#session = new Session(++this.#sessions, dimension(size?.width), dimension(size?.height));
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
    let asked = false;
    if (type === MessageType.png) {
      message.png = parseJson(payload);
      asked = this.#requests.answer(message.png);
    }
    if (message.isKey) this.#keyFrameAsked = false;
    for (const recording of this.#recordings) recording.take(message);
    // A type no program sends goes to the events only: nothing of it is kept.
    if (message.name !== 'unknown') this.#queue?.push(message, asked);
    this.emit('message', message);
    if (type === MessageType.configuration && session) this.emit('session', session);
  }

  // The program's output has ended. A program ends it by exiting; one that
  // closed it and runs on can only be waited for without end, so it is
  // killed once it has had its grace to exit (and report).
  #outputEnded() {
    if (this.#child.exitCode !== null || this.#child.signalCode !== null) return;
    const timer = setTimeout(() => {
      if (this.#ended || this.#child.exitCode !== null || this.#child.signalCode !== null) return;
      this.#outputClosed = true;
      this.#child.kill('SIGKILL');
    }, closedOutputGraceMs);
    timer.unref();
    this.#child.once('exit', () => clearTimeout(timer));
  }

  // The program has exited; its output may still be in the pipes. Once that
  // is read (a poll of the event loop after the grace), stop reading, so that
  // a process it left behind holding the pipes cannot keep the screen open.
  #stopReadingSoon() {
    const timer = setTimeout(() => {
      setImmediate(() => {
        this.#child.stdout.destroy();
        this.#child.stderr.destroy();
      });
    }, outputGraceMs);
    // Pipes still open keep the process alive; the timer alone does not.
    timer.unref();
  }

  #finish(status, signal) {
    if (this.#ended) return;
    const error = this.#endingError(status, signal);
    this.#ended = { status, signal, error };
    this.#requests.failAll(error ?? ((path) => new ScreenEnded(`iphone-screen ended before answering the screenshot ${path}`, { status, signal })));
    this.#queue?.end(error);
    this.#finishing = [...this.#recordings].map((recording) => recording.end());
    this.#resolveEnded(this.#ended);
    this.emit('exit', { status, signal, reason: error?.reason ?? null }, error);
  }

  // The error a way of ending is, or null for a clean end: status 0 after the
  // parent closed the input or the output could no longer be read (or a kill
  // by close() after its timeout).
  #endingError(status, signal) {
    if (this.#startError) return new ProgramError(null, this.#startError.message, null, null, 'not-started');
    if (this.#brokenStream) return new ProgramError(null, `the stream is broken: ${this.#brokenStream}`, status, signal);
    const report = parseReport(this.#stderr);
    if (report) return new ProgramError(report.error, report.detail, status, signal);
    if (this.#outputClosed) return new ProgramError(null, 'closed its standard output and ran on', status, signal);
    if (this.#killedByUs) return null;
    const said = this.#stderr.trim() ? `: ${this.#stderr.trim()}` : '';
    if (signal) return new ProgramError(null, `was ended by ${signal}${said}`, status, signal);
    if (status !== 0) return new ProgramError(null, `ended with status ${status}${said}`, status, signal);
    // The program ends with status 0 only when its input ends or its output
    // can no longer be written. Node.js also reports a program killed by a
    // signal it has no name for (a real-time signal, 34 and up) so.
    if (!this.#inputEnded && !this.#outputLost) {
      return new ProgramError(null, `ended with status 0 while its input was open (or by a signal without a name)${said}`, status, signal);
    }
    return null;
  }

  #endingErrorNow() {
    return this.#ended.error ?? new ScreenEnded('iphone-screen has ended', { status: this.#ended.status, signal: this.#ended.signal });
  }

  // Writes a command, unless the program has stopped reading for so long
  // that holding more would grow without bound.
  #send(line) {
    if (!this.#child) return true; // never started: the request fails with the end, a tick away
    if (this.#child.stdin.writableLength > maxUnwrittenBytes) return false;
    this.#child.stdin.write(line);
    return true;
  }

  // Asks for a PNG of the latest frame at `path`: true once the whole file is
  // there, false when the program could not save it. Rejects when the program
  // ends before answering, with a TypeError for a path the program would not
  // take as it is, and after `timeout` ms or when `signal` aborts. Answers
  // come in the order of the requests.
  screenshot(path, { signal, timeout } = {}) {
    let line;
    try {
      line = pngCommand(path);
      checkTimeout(timeout);
      checkSignal(signal);
    } catch (error) {
      return Promise.reject(error);
    }
    if (signal?.aborted) return Promise.reject(signal.reason);
    if (this.#ended) return Promise.reject(this.#endingErrorNow());
    if (this.#inputEnded) return Promise.reject(new ScreenEnded('iphone-screen is closing'));
    if (this.#requests.size >= maxWaitingScreenshots || !this.#send(line)) {
      return Promise.reject(new Error('iphone-screen is not taking screenshot requests as fast as they come'));
    }
    return this.#requests.add(path, { signal, timeout });
  }

  // Asks for a key frame: the next frame the program encodes is one. A
  // build that does not know the command ignores the line.
  requestKeyFrame() {
    if (this.#ended || this.#inputEnded) return;
    this.#send(keyFrameCommand);
  }

  // Asked by the iterator's bound: once, until the key frame has come.
  #askForKeyFrame() {
    if (this.#keyFrameAsked) return;
    this.#keyFrameAsked = true;
    this.requestKeyFrame();
  }

  // Records the stream into fragmented MP4 files at `path` from the next key
  // frame on (see Recording). options: onError(error), called once, at once,
  // with the error that stops the recording.
  record(path, { onError } = {}) {
    if (onError !== undefined && typeof onError !== 'function') throw new TypeError('onError is a function');
    const recording = new Recording(path, {
      session: this.#session,
      onKeyFrameWanted: () => this.requestKeyFrame(),
      onStop: () => this.#recordings.delete(recording),
      onError,
    });
    if (this.#ended) recording.end();
    else this.#recordings.add(recording);
    return recording;
  }

  // The async iterator of messages, from the program's start on. Ends when
  // the program does; throws its ProgramError when it reported one. Leaving
  // the loop early (break) closes the program.
  [Symbol.asyncIterator]() {
    if (!this.#iterate) throw new Error('this IphoneScreen was started with iterate: false');
    const queue = this.#queue;
    return {
      next: () => queue.next(),
      return: async () => {
        await this.close().catch(() => {});
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  // Resolves with { status, signal, reason: null } when the program has ended
  // cleanly and all its output has been read; rejects with a ProgramError
  // otherwise.
  get exited() {
    return this.#endedPromise.then(({ status, signal, error }) => {
      if (error) throw error;
      return { status, signal, reason: null };
    });
  }

  // Ends the program by closing its standard input, as the protocol asks,
  // and waits for it; kills it if it has not ended within `timeoutMs`.
  // Messages not yet taken from the iterator are dropped. The recordings the
  // end stopped are waited for too, until the same `timeoutMs` has passed:
  // a parent that leaves its loop by an exception, and dies of it, still
  // leaves finished files, and a stalled disk never holds close() longer.
  async close(timeoutMs = limits.closeTimeoutMs) {
    checkTimeout(timeoutMs);
    const deadline = performance.now() + timeoutMs;
    this.#inputEnded = true;
    this.#queue?.clear();
    this.#child?.stdin.end();
    if (!this.#ended) {
      let timer;
      const timedOut = new Promise((resolve) => {
        timer = setTimeout(resolve, timeoutMs, 'timeout');
      });
      if ((await Promise.race([this.#endedPromise, timedOut])) === 'timeout') {
        this.#killedByUs = true;
        this.#child?.kill('SIGKILL');
      }
      clearTimeout(timer);
    }
    await this.#endedPromise;
    await this.#recordingsFinished(deadline);
    return this.exited;
  }

  async #recordingsFinished(deadline) {
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(resolve, Math.max(0, deadline - performance.now()));
    });
    await Promise.race([Promise.all(this.#finishing), late]);
    clearTimeout(timer);
  }
}

// Starts `program` (the path of iphone-screen) with `options` (args, env,
// cwd, iterate, maxQueued).
export function start(program, options = {}) {
  return new IphoneScreen(program, options);
}
