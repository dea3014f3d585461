// What a test asks of a recorded file: that ffmpeg decodes it without a word,
// and what ffprobe reads in it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// Decodes every frame of `file`; fails on any complaint ffmpeg prints.
export function assertDecodes(file) {
  const complaints = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(complaints, '', `${file} decodes without a complaint`);
}

// Size, frames decoded and duration of `file`.
export function probe(file) {
  assertDecodes(file);
  const probed = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=width,height,nb_read_frames:format=duration', '-of', 'json', file], {
      encoding: 'utf8',
    }),
  );
  const [stream] = probed.streams;
  return { width: stream.width, height: stream.height, frames: Number(stream.nb_read_frames), duration: Number(probed.format.duration) };
}

// The decode times of the samples of `file`, in its track's time base.
export function decodeTimes(file) {
  return execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=dts', '-of', 'csv=p=0', file], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map(Number);
}

// The top-level boxes of an MP4 file, as their four-letter types.
export function boxes(file) {
  const bytes = readFileSync(file);
  const types = [];
  for (let at = 0; at + 8 <= bytes.length; ) {
    let size = bytes.readUInt32BE(at);
    if (size === 1) size = Number(bytes.readBigUInt64BE(at + 8));
    types.push(bytes.toString('latin1', at + 4, at + 8));
    if (size < 8) break;
    at += size;
  }
  return types;
}
