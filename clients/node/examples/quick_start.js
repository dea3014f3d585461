import { start, ScreenEnded } from 'iphone-screen';

const screen = start(process.argv[2] ?? 'iphone-screen'); // the program, by its path
screen.on('session', (s) => console.log(`${s.width}x${s.height}: VideoDecoder codec ${s.codec}`));
const recording = screen.record('screen.mp4', { onError: (error) => console.error('recording:', error.code) });
setTimeout(() => screen.close(), 3000); // ends the program, and finishes the recording
try {
  console.log('screenshot saved:', await screen.screenshot('screen.png', { timeout: 10000 }));
  for await (const message of screen) if (message.isKey) console.log('key frame at', message.time);
} catch (error) {
  if (!(error instanceof ScreenEnded)) throw error;
  console.error('ended:', error.reason, error.detail); // 'unplugged', 'not-offered'...
}
console.log(await recording.stop().catch((error) => error)); // { files, frames, dropped }
