// A parent in TypeScript: a screenshot, the samples, and what to tell the
// user for each way the screen can end. Type-checked with tsc --strict in the
// tests. Usage (once compiled): node typed_parent.js PROGRAM SHOT.png
import { start, ScreenEnded, type EndReason, type Message } from 'iphone-screen';

const advice: Record<EndReason, string> = {
  'unknown-argument': 'update the application: the program refused an argument',
  'camera-denied': 'allow the application to use the camera in the system settings',
  'not-offered': 'plug the iPhone in by cable and unlock it',
  'open-failed': 'close other applications that use the iPhone',
  'encoder-failed': 'restart the computer',
  unplugged: 'plug the iPhone in again',
  'not-started': 'reinstall the application',
  ended: 'try again',
};

const [program = 'iphone-screen', shot = 'screen.png'] = process.argv.slice(2);
const screen = start(program, { maxQueued: 2 });
const pid: number | undefined = screen.pid;
console.log(`started ${pid ?? 'nothing'}`);
try {
  const saved: boolean = await screen.screenshot(shot, { timeout: 10_000 });
  console.log(`screenshot ${shot}: ${saved}`);
  let samples = 0;
  for await (const message of screen) {
    const sample: Message = message;
    if (sample.isSample && ++samples === 60) break;
  }
  console.log(`${samples} samples, ${screen.dropped} dropped`);
} catch (error) {
  if (!(error instanceof ScreenEnded)) throw error;
  console.error(error.reason ? advice[error.reason] : 'the program ended', error.detail);
}
