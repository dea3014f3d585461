/// <reference types="node" />
import { EventEmitter } from 'node:events';

export declare const MessageType: Readonly<{
  configuration: 1;
  keyFrame: 2;
  deltaFrame: 3;
  size: 16;
  png: 18;
}>;

export type MessageName = 'configuration' | 'keyFrame' | 'deltaFrame' | 'size' | 'png' | 'unknown';

/** One encoder session: opened by a size message, ready for a decoder once its configuration has come. */
export interface Session {
  /** 1 for the first session, counting up. */
  readonly index: number;
  readonly width: number;
  readonly height: number;
  /** The AVC decoder configuration record (MP4's avcC); null until it has come. */
  readonly configuration: Buffer | null;
  /** The WebCodecs codec string `avc1.PPCCLL`; null until the configuration has come. */
  readonly codec: string | null;
  /** Bytes before each NAL unit in a sample (4 from iphone-screen). */
  readonly lengthSize: number;
  /** `{codec, description, codedWidth, codedHeight}`, for VideoDecoder.configure() as it is. */
  readonly decoderConfig: { codec: string; description: Buffer; codedWidth: number; codedHeight: number };
}

export interface Message {
  /** 1 configuration, 2 key frame, 3 delta frame, 16 size, 18 png. */
  readonly type: number;
  readonly name: MessageName;
  readonly payload: Buffer;
  /** performance.now() (milliseconds, monotonic) when the bytes that completed the message were read. */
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

export interface ExitResult {
  status: number | null;
  signal: NodeJS.Signals | null;
}

/** The program's error report, or an end it did not explain (then `kind` is null). */
export declare class ProgramError extends Error {
  readonly kind: string | null;
  readonly detail: string;
  readonly status: number | null;
  readonly signal: NodeJS.Signals | null;
}

export interface StartOptions {
  args?: string[];
  env?: NodeJS.ProcessEnv;
  cwd?: string;
  /** Keep messages for the async iterator (default true). Pass false when only events are used. */
  iterate?: boolean;
}

export declare class IphoneScreen extends EventEmitter implements AsyncIterable<Message> {
  constructor(program: string, options?: StartOptions);
  readonly pid: number | undefined;
  /** The session of the latest size message. */
  readonly session: Session | null;
  /** true once the whole PNG is at `path`, false when it could not be saved; rejects if the program ends first. */
  screenshot(path: string): Promise<boolean>;
  /** Asks for a key frame: the next frame encoded is one (ignored by builds without the keyframe command). */
  requestKeyFrame(): void;
  /** Messages from the program's start; ends with the program, throws its ProgramError. Leaving the loop closes it. */
  [Symbol.asyncIterator](): AsyncIterator<Message>;
  /** Resolves when the program and its output have ended; rejects with a ProgramError when it reported one. */
  readonly exited: Promise<ExitResult>;
  /** Closes the program's input, waits for it to end (kills it after timeoutMs, default 5000). */
  close(timeoutMs?: number): Promise<ExitResult>;

  on(event: 'message', listener: (message: Message) => void): this;
  on(event: 'session', listener: (session: Session) => void): this;
  on(event: 'exit', listener: (result: ExitResult, error: ProgramError | null) => void): this;
  once(event: 'message', listener: (message: Message) => void): this;
  once(event: 'session', listener: (session: Session) => void): this;
  once(event: 'exit', listener: (result: ExitResult, error: ProgramError | null) => void): this;
}

export declare function start(program: string, options?: StartOptions): IphoneScreen;

export declare class MessageSplitter {
  broken: boolean;
  readonly pending: number;
  push(bytes: Buffer): { type: number; payload: Buffer }[];
}

export declare function codecString(configuration: Uint8Array): string;
export declare function parameterSets(configuration: Uint8Array): { lengthSize: number; units: Buffer[] };
export declare function annexB(sample: Uint8Array, lengthSize?: number, configuration?: Uint8Array): Buffer;
