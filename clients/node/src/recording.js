// A recording of the stream into fragmented MP4 files, timed by arrival: each
// sample keeps the time it was read at (recording_rules.js), so a file lasts
// as long as the wall time it recorded, gaps (a still screen, dropped frames)
// included. One file per encoder session: the first at the path asked for,
// each later one (after the phone turned) beside it as STEM-n.SUFFIX.
//
// A recording takes samples as they are read, before the iterator's bound
// discards any, so a parent that only records gets every frame. The files
// are written by a process of their own (file_writer.js), so a disk that is
// slow, full or stalled never holds up the stream, screenshots, commands or
// close(). What the disk has not taken yet is bounded: past
// recordingBacklogBytes (backlogCost counts each sample), samples are left out up to the next key frame
// (asked for, and counted in `dropped`), so the file stays decodable.
//
// Whatever ends a recording, its files play: stop(), the program's end (an
// unplug, any report, close(), leaving the loop) finish them; an error (a
// full disk) cuts the file back to its last complete fragment, and so does
// the writer process when the parent dies without finishing it. A file that
// would hold no frame is not left behind.

import { performance } from 'node:perf_hooks';

import { FileWriter } from './file_writer.js';
import { Mp4File } from './mp4_file.js';
import { limits } from './protocol.js';
import { SampleClock, backlogCost, fragmentIsLong, sessionPath } from './recording_rules.js';

const maxBacklogBytes = limits.recordingBacklogBytes;

function checkTimeout(timeout) {
  if (!(timeout === Infinity || (typeof timeout === 'number' && timeout >= 0 && timeout <= 2 ** 31 - 1))) {
    throw new RangeError(`a timeout is a number of milliseconds from 0 to 2147483647, or Infinity, not ${timeout}`);
  }
}

function stopTimedOut(timeout) {
  const error = new Error(`the recording's files were not written within ${timeout} ms; each plays up to its last complete fragment on disk`);
  error.name = 'TimeoutError';
  error.code = 'ETIMEDOUT';
  return error;
}

export class Recording {
  #path;
  #session; // the encoder session whose samples come now
  #onKeyFrameWanted;
  #onStop;
  #onError;
  #openFileAt;
  #writer = null;
  #files = [];
  #frames = 0;
  #dropped = 0;
  #error = null;
  #work = Promise.resolve(); // file operations, one after the other
  #backlog = 0; // what the samples taken and not yet on disk count (backlogCost)
  #fileStarted = false; // a file takes the samples (it may still be opening)
  #file = null; // that file, once open: { handle, path }
  #needKey = true; // samples wait for a key frame (the start, a new session, a skip)
  // A key frame is asked for once when samples start to be left out, and
  // again (once it came and found no room) only when the backlog has drained
  // to half: on a stalled disk, each key frame asked for would be left out in
  // turn and cost the stream as much as many deltas.
  #keyAsked = false;
  #dropping = false; // samples are left out for want of room, up to the next key frame that fits
  #clock = null; // the open file's sample times
  #fragmentStart = 0; // tick of the open fragment's key frame
  #fragmentKeyAsked = false;
  #held = null; // the latest sample: its duration is known once the next one comes
  #stopped = null;

  // options: session (the screen's current one), onKeyFrameWanted(),
  // onStop(), onError(error); openFile(path, session, hooks) makes a
  // session's file (an Mp4File through a writer process unless a test gives
  // another).
  constructor(path, options = {}) {
    const { session = null, onKeyFrameWanted = () => {}, onStop = () => {}, onError, openFile } = options;
    if (typeof path !== 'string' || path === '' || path.includes('\0')) throw new TypeError('a recording path is a non-empty string without NUL');
    this.#path = path;
    this.#session = session;
    this.#onKeyFrameWanted = onKeyFrameWanted;
    this.#onStop = onStop;
    this.#onError = onError;
    this.#openFileAt =
      openFile ??
      ((file, fileSession, hooks) => {
        this.#writer ??= new FileWriter();
        return Mp4File.create(file, fileSession, this.#writer, hooks);
      });
    // Mid-stream, the next key frame may be 2 seconds away: ask for one now.
    if (session) onKeyFrameWanted();
  }

  // The files written so far, the first at the path asked for.
  get files() {
    return [...this.#files];
  }

  // Samples written.
  get frames() {
    return this.#frames;
  }

  // Samples left out because the files could not be written as fast as they came.
  get dropped() {
    return this.#dropped;
  }

  // The error that stopped the recording, if one did.
  get error() {
    return this.#error;
  }

  // Takes each message as it is read.
  take(message) {
    if (this.#stopped || this.#error) return;
    if (message.name === 'configuration') {
      this.#closeFile(message.time);
      this.#session = message.session;
      this.#needKey = true;
      return;
    }
    if (!message.isSample || !this.#session?.configuration) return;
    const cost = backlogCost(message.payload);
    const full = this.#backlog + cost > maxBacklogBytes;
    if (full || (this.#needKey && !message.isKey)) {
      if (this.#fileStarted) {
        this.#dropped += 1;
        if (full && message.isKey) this.#keyAsked = false; // the key frame asked for came, and found no room
        if (!this.#keyAsked && (!this.#dropping || this.#backlog <= maxBacklogBytes / 2)) {
          this.#keyAsked = true;
          this.#onKeyFrameWanted();
        }
      }
      if (full) this.#needKey = this.#dropping = true;
      return;
    }
    if (message.isKey) this.#keyAsked = false;
    this.#needKey = this.#dropping = false;
    if (!this.#fileStarted && !this.#openFile(message.time)) return;
    const tick = this.#clock.tick(message.time);
    if (message.isKey) {
      this.#fragmentStart = tick;
      this.#fragmentKeyAsked = false;
    } else if (!this.#fragmentKeyAsked && fragmentIsLong(this.#fragmentStart, tick)) {
      this.#fragmentKeyAsked = true;
      this.#onKeyFrameWanted();
    }
    this.#addHeld(tick);
    this.#held = { payload: message.payload, key: message.isKey, tick };
    this.#backlog += cost;
  }

  // Ends the recording: the last sample lasts until now, every file is
  // finished. Resolves with { files, frames, dropped }; rejects with the error
  // that stopped the recording, if one did, or with a TimeoutError (code
  // ETIMEDOUT) when the disk has not taken the files within `timeout` ms
  // (default recordingStopTimeoutMs): the recording gives up on what the
  // disk has not taken, without holding the parent, and each file plays up
  // to its last complete fragment on disk.
  stop({ timeout = limits.recordingStopTimeoutMs } = {}) {
    try {
      checkTimeout(timeout);
    } catch (error) {
      return Promise.reject(error);
    }
    if (!this.#stopped) {
      this.#closeFile(performance.now());
      this.#onStop();
      const done = this.#work.then(() => this.#writer?.end());
      let timer;
      const late = new Promise((resolve) => {
        if (timeout !== Infinity) timer = setTimeout(resolve, timeout, 'late');
      });
      this.#stopped = Promise.race([done, late]).then((outcome) => {
        clearTimeout(timer);
        if (outcome === 'late') {
          this.#writer?.release();
          throw this.#error ?? stopTimedOut(timeout);
        }
        if (this.#error) throw this.#error;
        return { files: this.files, frames: this.#frames, dropped: this.#dropped };
      });
    }
    return this.#stopped;
  }

  // The program has ended: the recording ends with it. Settles (never
  // rejects) once the files are finished, or stop() has given up.
  end() {
    return this.stop().then(
      () => {},
      () => {},
    );
  }

  // The first error ends the recording: nothing more is taken, and the open
  // file is cut back to its last complete fragment (the writer process has
  // done so already when the error was the disk's).
  #fail(error) {
    if (this.#error) return;
    this.#error = error;
    this.#held = null;
    this.#work = this.#work.then(() => this.#abandonFile());
    if (this.#onError) queueMicrotask(() => this.#onError(error));
  }

  #then(operation) {
    this.#work = this.#work.then(async () => {
      if (!this.#error) await operation();
    });
    this.#work = this.#work.catch((error) => this.#fail(error));
  }

  async #abandonFile() {
    const file = this.#file;
    this.#file = null;
    if (!file) return;
    const { removed } = await file.handle.abandon();
    if (removed) this.#files = this.#files.filter((path) => path !== file.path);
  }

  // Opens the file of the current session for a sample that came at `time`;
  // false when the session cannot be recorded.
  #openFile(time) {
    const session = this.#session;
    if (session.codec === null) {
      // An MP4 needs the record to say what the samples are.
      this.#fail(new Error(`the configuration record of session ${session.index} cannot be read: its samples cannot be recorded`));
      return false;
    }
    const path = sessionPath(this.#path, this.#files.length + 1);
    this.#files.push(path);
    this.#fileStarted = true;
    this.#clock = new SampleClock(time);
    this.#held = null;
    this.#then(async () => {
      const handle = await this.#openFileAt(path, session, {
        onSamplesWritten: (cost) => this.#samplesWritten(cost),
        onError: (error) => this.#fail(error),
      });
      this.#file = { handle, path };
    });
    return true;
  }

  #samplesWritten(cost) {
    this.#backlog -= cost;
  }

  // Writes the held sample, now that its end (`untilTick`) is known.
  #addHeld(untilTick) {
    const held = this.#held;
    if (!held) return;
    this.#then(async () => {
      await this.#file.handle.add(held.payload, held.key, held.tick, untilTick - held.tick);
      this.#frames += 1;
    });
  }

  #closeFile(time) {
    if (!this.#fileStarted) return;
    if (this.#held) this.#addHeld(this.#clock.end(time));
    this.#held = null;
    this.#fileStarted = false;
    this.#then(async () => {
      await this.#file.handle.finish();
      this.#file = null;
    });
  }
}
