// How a recording names, times and cuts its files: the rules every recorder
// of this stream follows (protocol/protocol.json, "recording"), in one place.

import { limits, recording } from './protocol.js';

export const { timescale, fragmentSeconds } = recording;

// What a sample of `payload` counts against a recording's backlog while it
// waits for the disk: its bytes, and what holding it costs whatever its
// size, so that a flood of tiny or empty samples is bounded too.
export function backlogCost(payload) {
  return payload.length + limits.recordingSampleOverheadBytes;
}

// The file of the n-th encoder session (n from 1) of a recording at `path`:
// the first at the path itself, the n-th beside it as STEM-n.SUFFIX, the
// suffix from the last dot of the path's last component (none when its only
// dot is its first character): out.d/screen.mp4 gives out.d/screen-2.mp4,
// out.d/screen gives out.d/screen-2. The path is not normalised: the files
// sit where the first one does, however it was written.
export function sessionPath(path, n) {
  if (n === 1) return path;
  const folder = path.slice(0, path.lastIndexOf('/') + 1);
  const name = path.slice(folder.length);
  const dot = name.lastIndexOf('.');
  const [stem, suffix] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  return `${folder}${stem}-${n}${suffix}`;
}

// The times of one file's samples, in ticks of 1/timescale s: a sample is
// timed by its arrival (performance.now(), in milliseconds), from the file's
// first sample, rounded to the nearest tick, and at least one tick after the
// sample before it, so that no two samples share a time and none goes back
// however they were read (a burst after a stall, a clock read twice at once).
export class SampleClock {
  #first; // arrival of the first sample
  #last = null; // tick of the latest sample

  constructor(firstArrival) {
    this.#first = firstArrival;
  }

  // The tick of a sample that arrived at `arrival`.
  tick(arrival) {
    const tick = this.#last === null ? 0 : Math.max(this.#ticksTo(arrival), this.#last + 1);
    this.#last = tick;
    return tick;
  }

  // Where the latest sample ends when the file ends at `arrival`: at least a
  // tick after it begins.
  end(arrival) {
    return Math.max(this.#ticksTo(arrival), (this.#last ?? 0) + 1);
  }

  #ticksTo(arrival) {
    return Math.round(((arrival - this.#first) * timescale) / 1000);
  }
}

// Whether a fragment that began (at its key frame) at tick `start` is
// fragmentSeconds long at tick `tick`. Fragments begin only at key frames in
// the muxer this library uses, so the recording asks the program for a key
// frame then: whatever ends a recording, at most about that much is lost.
export function fragmentIsLong(start, tick) {
  return tick - start >= fragmentSeconds * timescale;
}
