import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../../../..');

// The simulated phone built by scripts/test, or another build named by
// IPHONE_SCREEN_PROGRAM.
export const program = process.env.IPHONE_SCREEN_PROGRAM ?? join(repository, 'build/iphone-screen-sim');

// The simulated phone as `words` script it, with its encoder's effort fixed
// unless they say otherwise: on a loaded test machine the program would
// otherwise start sessions of the same size (docs/protocol.md, "When the
// machine is too slow"), and recordings of more than one file, which the
// tests here do not script.
export function scenario(words) {
  const effort = /(^|\s)effort=/.test(words) ? '' : ' effort=fixed';
  return { env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: words + effort } };
}

// A fresh folder, removed after the test.
export function temporaryFolder(t) {
  const folder = mkdtempSync(join(tmpdir(), 'iphone-screen-node-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

const fakeModule = new URL('./fake_program.js', import.meta.url).href;

// The start() arguments of a stand-in program running `code` (an ES module
// body, with the helpers of fake_program.js as `fake`).
export function fake(code, options = {}) {
  return [process.execPath, { ...options, args: ['--input-type=module', '-e', `import * as fake from ${JSON.stringify(fakeModule)};\n${code}`] }];
}
