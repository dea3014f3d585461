// Records the phone's screen to an H.264 file, rotations included, and saves
// a screenshot. Usage: node record.js PROGRAM VIDEO.h264 SHOT.png [SECONDS]
import { createWriteStream } from 'node:fs';
import { start } from 'iphone-screen';

const [program, video, shot, seconds = '3'] = process.argv.slice(2);
const screen = start(program);
const file = createWriteStream(video);
let first = null;
let frames = 0;
let saved = null;
for await (const message of screen) {
  if (message.name === 'size') console.log(`size ${message.session.width}x${message.session.height}`);
  if (!message.isSample) continue;
  first ??= message.time;
  file.write(message.annexB()); // a key frame brings its session's SPS and PPS
  frames += 1;
  saved ??= screen.screenshot(shot);
  if (message.time - first >= seconds * 1000) {
    console.log(`screenshot ${shot}: ${await saved}`);
    break; // leaving the loop closes the program
  }
}
file.end();
console.log(`recorded ${frames} frames in ${video}`);
