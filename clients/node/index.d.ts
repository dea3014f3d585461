/// <reference types="node" />
import { EventEmitter } from 'node:events';

import type { MessageName as KnownMessageName, Reason } from './src/protocol.js';

export { MessageType, version, limits, reasons } from './src/protocol.js';

/** A message's name: its type's, or `unknown` for a type the protocol does not have. */
export type MessageName = KnownMessageName | 'unknown';

/**
 * What WebCodecs' `VideoDecoder.configure()` takes, as it is: a `VideoDecoderConfig` (its
 * `description` is the session's AVC decoder configuration record).
 */
export interface DecoderConfig {
  readonly codec: string;
  readonly description: Buffer;
  readonly codedWidth: number;
  readonly codedHeight: number;
}

interface SessionFields {
  /** 1 for the first session, counting up. */
  readonly index: number;
  /** The size message's width and height (0 when it could not be read). */
  readonly width: number;
  readonly height: number;
  /** Bytes before each NAL unit in a sample (4 from iphone-screen). */
  readonly lengthSize: number;
}

/** A session whose configuration record has come and can be read: ready for a decoder. */
export interface ConfiguredSession extends SessionFields {
  /** The AVC decoder configuration record (MP4's avcC). */
  readonly configuration: Buffer;
  /** The WebCodecs codec string `avc1.PPCCLL`. */
  readonly codec: string;
  /** For `VideoDecoder.configure()` as it is. */
  readonly decoderConfig: DecoderConfig;
}

/** A session before its configuration record, or whose record cannot be read (then `configuration` is set). */
export interface UnconfiguredSession extends SessionFields {
  readonly configuration: Buffer | null;
  readonly codec: null;
  readonly decoderConfig: null;
}

/**
 * One encoder session: opened by a size message, ready for a decoder once its configuration record has
 * come. `if (session.decoderConfig) decoder.configure(session.decoderConfig)`.
 */
export type Session = ConfiguredSession | UnconfiguredSession;

export interface Message {
  /** The type byte: a `MessageType` code, or one the protocol does not have. */
  readonly type: number;
  readonly name: MessageName;
  readonly payload: Buffer;
  /** When the bytes that completed the message were read: performance.now(), in milliseconds (monotonic). */
  readonly time: number;
  /** The session the message belongs to (for a size message, the one it opens); null before the first. */
  readonly session: Session | null;
  /** For png messages: the parsed answer. */
  readonly png?: { png: string; ok: boolean } | null;
  readonly isSample: boolean;
  readonly isKey: boolean;
  /** A sample as Annex-B; a key frame starts with its session's parameter sets. */
  annexB(): Buffer;
}

/**
 * Why a screen ended, from the program's report or from what the library saw: one of `reasons`, from the
 * protocol's description (the library's README and docs/protocol.md say when each is given).
 */
export type EndReason = Reason;

export interface ExitResult {
  status: number | null;
  signal: NodeJS.Signals | null;
  /** null for a clean end (the parent closed the program's input). */
  reason: EndReason | null;
}

/** Every way a screen ends. A screenshot still waiting at a clean end is rejected with one whose reason is null. */
export declare class ScreenEnded extends Error {
  constructor(
    message: string,
    fields?: { reason?: EndReason | null; kind?: string | null; detail?: string; status?: number | null; signal?: NodeJS.Signals | null },
  );
  readonly reason: EndReason | null;
  /** The program's report's kind (`failed`, `camera`, `no-iphone`); null when it made none. */
  readonly kind: string | null;
  readonly detail: string;
  readonly status: number | null;
  readonly signal: NodeJS.Signals | null;
}

/** The program's error report, or an end it did not explain (then `kind` is null). */
export declare class ProgramError extends ScreenEnded {
  readonly reason: EndReason;
  constructor(kind: string | null, detail: string, status: number | null, signal?: NodeJS.Signals | null, reason?: EndReason);
}

export interface StartOptions {
  args?: readonly string[];
  env?: NodeJS.ProcessEnv;
  cwd?: string;
  /** Keep messages for the async iterator (default true). Pass false when only events are used: nothing is queued then. */
  iterate?: boolean;
  /**
   * Samples that may wait for the iterator (default 2, or Infinity). When one more comes, the waiting samples
   * are discarded, and so is every sample until the next key frame, which the program is asked for at once.
   */
  maxQueued?: number;
}

export interface ScreenshotOptions {
  /** Rejects with the signal's reason when it aborts. */
  signal?: AbortSignal;
  /** Rejects with a TimeoutError after this many milliseconds. */
  timeout?: number;
}

export interface RecordingResult {
  /** The files written: the path asked for, then STEM-2.SUFFIX, STEM-3.SUFFIX... one per encoder session. */
  files: string[];
  /** Samples written. */
  frames: number;
  /** Samples left out because the disk did not take them as fast as they came. */
  dropped: number;
}

/**
 * Why a recording stopped: a file system error as Node.js makes them (`code` `ENOSPC` for a full
 * disk, `EACCES`, `ENOENT`...), a session whose record cannot be read, or, from `stop()`, a
 * `TimeoutError` (code `ETIMEDOUT`) when the disk did not take the files in time.
 */
export type RecordingError = NodeJS.ErrnoException;

export interface RecordOptions {
  /** Called once, as soon as it happens, with the error that stops the recording. */
  onError?: (error: RecordingError) => void;
}

export interface StopOptions {
  /** How long the files may take to reach the disk, in milliseconds (default `limits.recordingStopTimeoutMs`, or Infinity). */
  timeout?: number;
}

/** A recording into fragmented MP4 files, timed by arrival. */
export declare class Recording {
  readonly files: string[];
  readonly frames: number;
  readonly dropped: number;
  /** The error that stopped the recording, if one did. */
  readonly error: RecordingError | null;
  /**
   * Ends the recording and finishes its files; rejects with the error that stopped it, if one did, or with a
   * TimeoutError (code `ETIMEDOUT`) past `timeout`: it gives up on what the disk has not taken, and each file plays up
   * to its last complete fragment on disk.
   */
  stop(options?: StopOptions): Promise<RecordingResult>;
}

export declare class IphoneScreen extends EventEmitter implements AsyncIterable<Message> {
  constructor(program: string, options?: StartOptions);
  /** The program's process id; undefined when it could not be started. */
  get pid(): number | undefined;
  /** The session of the latest size message. */
  get session(): Session | null;
  /** Samples discarded because the iterator did not take them in time. */
  get dropped(): number;
  /**
   * true once the whole PNG is at `path`, false when it could not be saved. Rejects with a TypeError for a path the
   * program would not read back as it is (a line feed, a final carriage return, a lone surrogate, over 1 MiB in
   * UTF-8), on timeout or abort, and with a ScreenEnded when the program ends first.
   */
  screenshot(path: string, options?: ScreenshotOptions): Promise<boolean>;
  /** Asks for a key frame: the next frame encoded is one (ignored by builds without the keyframe command). */
  requestKeyFrame(): void;
  /** Records the stream into fragmented MP4 files at `path` from the next key frame on. */
  record(path: string, options?: RecordOptions): Recording;
  /** Messages from the program's start; ends with the program, throws its ProgramError. Leaving the loop closes it. */
  [Symbol.asyncIterator](): AsyncIterator<Message>;
  /** Resolves when the program and its output have ended cleanly; rejects with a ProgramError otherwise. */
  readonly exited: Promise<ExitResult>;
  /**
   * Closes the program's input, waits for it to end (kills it after timeoutMs, default `limits.closeTimeoutMs`), and
   * for the recordings its end stopped until the same timeoutMs has passed.
   */
  close(timeoutMs?: number): Promise<ExitResult>;

  on(event: 'message', listener: (message: Message) => void): this;
  on(event: 'session', listener: (session: Session) => void): this;
  on(event: 'exit', listener: (result: ExitResult, error: ProgramError | null) => void): this;
  once(event: 'message', listener: (message: Message) => void): this;
  once(event: 'session', listener: (session: Session) => void): this;
  once(event: 'exit', listener: (result: ExitResult, error: ProgramError | null) => void): this;
  off(event: 'message', listener: (message: Message) => void): this;
  off(event: 'session', listener: (session: Session) => void): this;
  off(event: 'exit', listener: (result: ExitResult, error: ProgramError | null) => void): this;
}

export declare function start(program: string, options?: StartOptions): IphoneScreen;

/** Longer lengths make a broken stream: no message comes near 64 MiB. */
export declare const maxMessageLength: number;

export declare class MessageSplitter {
  broken: boolean;
  brokenReason: string | null;
  readonly pending: number;
  push(bytes: Buffer): { type: number; payload: Buffer }[];
}

export declare function codecString(configuration: Uint8Array): string;
export declare function parameterSets(configuration: Uint8Array): { lengthSize: number; units: Buffer[] };
export declare function annexB(sample: Uint8Array, lengthSize?: number, configuration?: Uint8Array): Buffer;
