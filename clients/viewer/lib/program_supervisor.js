// Keeps iphone-screen running for the viewer: starts it, tells what it sends
// and why it ended, and starts it again after a back-off, so that plugging
// the phone back in brings the picture back without restarting the viewer.
// An ending that would only repeat (an unknown argument) is final.

import { EventEmitter } from 'node:events';

import { start } from 'iphone-screen';

import { describeEnd, isFinal } from './ending.js';

// The first restart comes after firstDelayMs; each ending in a row without a
// frame doubles the wait, up to maxDelayMs.
const backOff = { firstDelayMs: 1000, maxDelayMs: 5000 };
// How long the program gets to end after its input is closed before it is
// killed: the viewer stops within a second or two whatever the program does.
const closeTimeoutMs = 1500;

// Events: 'message' (message) for each of the program's messages; 'running'
// when a program has started; 'ended' (end, restartInMs) when it has ended,
// restartInMs null when it is final; 'final' (end) after that for a final
// end.
export class ProgramSupervisor extends EventEmitter {
  #program;
  #options;
  #screen = null;
  #timer = null;
  #backOff;
  #delayMs;
  #stopped = false;
  #sawFrame = false;
  starts = 0;

  // options: args, env (as the library's start() takes them); backOff
  // { firstDelayMs, maxDelayMs } when not the viewer's own.
  constructor(program, options = {}) {
    super();
    this.#program = program;
    this.#options = options;
    this.#backOff = options.backOff ?? backOff;
    this.#delayMs = this.#backOff.firstDelayMs;
  }

  get running() {
    return this.#screen !== null;
  }

  start() {
    if (this.#stopped || this.#screen) return;
    this.#timer = null;
    this.#sawFrame = false;
    this.starts += 1;
    const screen = start(this.#program, { args: this.#options.args ?? [], env: this.#options.env, iterate: false });
    this.#screen = screen;
    screen.on('message', (message) => {
      if (message.isSample) this.#sawFrame = true;
      this.emit('message', message);
    });
    screen.on('exit', (result, error) => this.#ended(screen, result, error));
    this.emit('running');
  }

  #ended(screen, result, error) {
    if (this.#screen !== screen) return;
    this.#screen = null;
    const end = describeEnd(result, error);
    if (this.#stopped) return;
    if (isFinal(end.reason)) {
      this.emit('ended', end, null);
      this.emit('final', end);
      return;
    }
    if (this.#sawFrame) this.#delayMs = this.#backOff.firstDelayMs;
    const delay = this.#delayMs;
    this.#delayMs = Math.min(this.#backOff.maxDelayMs, this.#delayMs * 2);
    this.#timer = setTimeout(() => this.start(), delay);
    this.emit('ended', end, delay);
  }

  // Rejects when no program is running.
  screenshot(path) {
    if (!this.#screen) return Promise.reject(new Error('iphone-screen is not running'));
    return this.#screen.screenshot(path);
  }

  requestKeyFrame() {
    this.#screen?.requestKeyFrame();
  }

  // Ends the program (closing its input, killing it if it does not end in
  // time) and starts no other.
  async stop() {
    this.#stopped = true;
    clearTimeout(this.#timer);
    const screen = this.#screen;
    this.#screen = null;
    if (screen) await screen.close(closeTimeoutMs).catch(() => {});
  }
}
