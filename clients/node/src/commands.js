// The lines a parent writes on the program's standard input. A screenshot
// path goes out only when the program will read it back as exactly one line
// holding exactly that path: anything else would be answered under another
// name, or not at all, and every later answer would then be paired with the
// wrong request.

import { commands, limits } from './protocol.js';

// The program runs a line of up to this many bytes before its line feed and
// drops a longer one unanswered.
export const maxLineBytes = limits.commandLineBytes;

const pngPrefix = commands.png;
const loneSurrogate = /\p{Surrogate}/u;

// The `png PATH` line for `path`; throws a TypeError for a path the program
// would not take as it is.
export function pngCommand(path) {
  if (typeof path !== 'string') throw new TypeError('a screenshot path is a string');
  if (path.includes('\n')) throw new TypeError('a screenshot path cannot hold a line feed');
  // A carriage return right before the line feed does not end the program's
  // line: the next command would become part of this path.
  if (path.endsWith('\r')) throw new TypeError('a screenshot path cannot end in a carriage return');
  // A lone surrogate is written as U+FFFD: the file would be made under
  // another name than the one asked for.
  if (loneSurrogate.test(path)) throw new TypeError('a screenshot path must be valid Unicode (it has a lone surrogate)');
  const line = pngPrefix + path;
  const bytes = Buffer.byteLength(line, 'utf8');
  if (bytes > maxLineBytes) {
    throw new TypeError(`a screenshot path takes at most ${maxLineBytes - pngPrefix.length} bytes in UTF-8 (this one takes ${bytes - pngPrefix.length})`);
  }
  return `${line}\n`;
}

export const keyFrameCommand = commands.keyframe;
