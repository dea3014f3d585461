// A recording of the stream into MP4 files, timed by arrival: each sample
// keeps the time it was read at, so a file lasts as long as the wall time it
// recorded, gaps (a still screen, dropped frames) included. One file per
// encoder session, as build/iphone-screen-record makes them: the first at the
// path asked for, each later one (after the phone turned) beside it as
// STEM-N.EXT. The MP4 boxes are written by mediabunny, an optional package
// loaded on the first recording.
//
// A recording takes samples as they are read, before the iterator's bound
// discards any, so a parent that only records gets every frame. What it has
// not written yet is bounded too: when the disk falls that far behind, the
// samples up to the next key frame are left out (counted in `dropped`), so the
// file stays decodable.

import { constants } from 'node:fs';
import { open } from 'node:fs/promises';
import { basename, dirname, extname, join } from 'node:path';
import { performance } from 'node:perf_hooks';

// Arrival times are kept to the millisecond; samples read together (a burst
// after the pipe stalled) are set a millisecond apart, so that no player finds
// two at one time, and the file still lasts as long as the time it recorded.
const step = 1;
const maxUnwrittenBytes = 32 * 1024 * 1024;

let mediabunny = null;
async function loadMediabunny() {
  mediabunny ??= import('mediabunny').catch((error) => {
    mediabunny = null;
    throw new Error(`recording needs the package mediabunny (npm install mediabunny): ${error.message}`);
  });
  return mediabunny;
}

// The file of the n-th encoder session of a recording at `path`.
export function sessionPath(path, n) {
  if (n === 1) return path;
  const extension = extname(path);
  const stem = basename(path, extension);
  return join(dirname(path), `${stem}-${n}${extension}`);
}

// A file opened for writing as 'w' opens it, but without waiting: a named
// pipe that nothing reads fails at once (ENXIO) instead of holding a thread
// of the pool, and the recording, until a reader comes. On a regular file
// the flag changes nothing.
const createFlags = constants.O_WRONLY | constants.O_CREAT | constants.O_TRUNC | constants.O_NONBLOCK;

// One MP4 file of one encoder session.
class SessionFile {
  #output;
  #source;
  #decoderConfig;
  #first = true;

  static async open(path, session) {
    const { Output, Mp4OutputFormat, StreamTarget, EncodedVideoPacketSource } = await loadMediabunny();
    const handle = await open(path, createFlags, 0o666);
    try {
      const writable = new WritableStream({
        write: async (chunk) => {
          await handle.write(chunk.data, 0, chunk.data.byteLength, chunk.position);
        },
        close: () => handle.close(),
        abort: () => handle.close(),
      });
      // Samples go to the file as they come (the index at the end), so memory
      // stays at a chunk whatever the length.
      const output = new Output({
        format: new Mp4OutputFormat({ fastStart: false }),
        target: new StreamTarget(writable, { chunked: true, chunkSize: 1 << 20 }),
      });
      const source = new EncodedVideoPacketSource('avc');
      output.addVideoTrack(source);
      await output.start();
      return new SessionFile(output, source, {
        codec: session.codec,
        codedWidth: session.width,
        codedHeight: session.height,
        description: session.configuration,
      });
    } catch (error) {
      await handle.close().catch(() => {});
      throw error;
    }
  }

  constructor(output, source, decoderConfig) {
    this.#output = output;
    this.#source = source;
    this.#decoderConfig = decoderConfig;
  }

  // `at` and `duration` in milliseconds from the file's first sample.
  async add(payload, key, at, duration) {
    const { EncodedPacket } = await loadMediabunny();
    const packet = new EncodedPacket(payload, key ? 'key' : 'delta', at / 1000, duration / 1000);
    const meta = this.#first ? { decoderConfig: this.#decoderConfig } : undefined;
    this.#first = false;
    await this.#source.add(packet, meta);
  }

  async close() {
    this.#source.close();
    await this.#output.finalize();
  }

  async cancel() {
    await this.#output.cancel().catch(() => {});
  }
}

export class Recording {
  #path;
  #session; // the encoder session whose samples come now
  #onKeyFrameWanted;
  #onStop;
  #files = [];
  #frames = 0;
  #dropped = 0;
  #error = null;
  #work = Promise.resolve(); // file operations, one after the other
  #unwritten = 0; // bytes of samples handed to #work and not yet written
  #fileStarted = false; // a file takes the samples (it may still be opening)
  #file = null; // that file, once open
  #needKey = true; // samples wait for a key frame (the start, a new session, a skip)
  #first = 0; // arrival time of the open file's first sample
  #held = null; // the latest sample: its duration is known once the next one comes
  #stopped = null;
  #openFileAt;

  // `openFile(path, session)` makes the file of a session: an MP4 through
  // mediabunny unless another writer is given.
  constructor(path, options = {}) {
    const { session = null, onKeyFrameWanted = () => {}, onStop = () => {}, openFile = (...args) => SessionFile.open(...args) } = options;
    if (typeof path !== 'string' || path === '') throw new TypeError('a recording path is a non-empty string');
    this.#path = path;
    this.#openFileAt = openFile;
    this.#session = session;
    this.#onKeyFrameWanted = onKeyFrameWanted;
    this.#onStop = onStop;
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
    if (this.#needKey && !message.isKey) {
      if (this.#fileStarted) this.#dropped += 1;
      return;
    }
    if (this.#unwritten > maxUnwrittenBytes) {
      this.#dropped += 1;
      if (!this.#needKey) this.#onKeyFrameWanted();
      this.#needKey = true;
      return;
    }
    this.#needKey = false;
    if (!this.#fileStarted) this.#openFile(message.time);
    const at = this.#held ? Math.max(this.#since(message.time), this.#held.at + step) : 0;
    this.#addHeld(at - (this.#held?.at ?? 0));
    this.#held = { payload: message.payload, key: message.isKey, at };
    this.#unwritten += message.payload.length;
  }

  // Ends the recording: the last sample lasts until now, every file is
  // finished. Resolves with { files, frames, dropped }; rejects with the error
  // that stopped the recording, if one did.
  stop() {
    if (!this.#stopped) {
      this.#closeFile(performance.now());
      this.#onStop();
      this.#stopped = this.#work.then(() => {
        if (this.#error) throw this.#error;
        return { files: this.files, frames: this.#frames, dropped: this.#dropped };
      });
    }
    return this.#stopped;
  }

  // The program has ended: the recording ends with it.
  end() {
    this.stop().catch(() => {});
  }

  #then(operation) {
    this.#work = this.#work.then(async () => {
      if (!this.#error) await operation();
    });
    this.#work = this.#work.catch(async (error) => {
      this.#error ??= error;
      await this.#file?.cancel();
      this.#file = null;
    });
  }

  #openFile(time) {
    const path = sessionPath(this.#path, this.#files.length + 1);
    const session = this.#session;
    this.#files.push(path);
    this.#fileStarted = true;
    this.#first = time;
    this.#held = null;
    this.#then(async () => {
      this.#file = await this.#openFileAt(path, session);
    });
  }

  // Milliseconds from the open file's first sample to `time`.
  #since(time) {
    return Math.round(time - this.#first);
  }

  // Writes the held sample, now that its duration is known.
  #addHeld(duration) {
    const held = this.#held;
    if (!held) return;
    this.#then(async () => {
      try {
        await this.#file.add(held.payload, held.key, held.at, duration);
        this.#frames += 1;
      } finally {
        this.#unwritten -= held.payload.length;
      }
    });
  }

  #closeFile(time) {
    if (!this.#fileStarted) return;
    if (this.#held) this.#addHeld(Math.max(step, this.#since(time) - this.#held.at));
    this.#held = null;
    this.#fileStarted = false;
    this.#then(async () => {
      const file = this.#file;
      this.#file = null;
      await file.close();
    });
  }
}
