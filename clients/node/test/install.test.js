// The library installed exactly as its README says, from a clone in which
// nothing was built, into an application outside it: npm sees a valid tree
// with the license and version, the README's example records a file that
// ffmpeg decodes without a word, and a TypeScript parent type-checks under
// strict with the DOM's types and the application's own @types/node.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { program, repository, scenario } from './support/helpers.js';
import { probe } from './support/media.js';
import { codeBlocks, section } from './support/readme.js';

const library = join(repository, 'clients/node');
const version = readFileSync(join(repository, 'VERSION'), 'utf8').trim();

// The library's files as a fresh clone has them: what git tracks, or would,
// and nothing installed or built.
function freshClone(into) {
  const files = execFileSync('git', ['ls-files', '--cached', '--others', '--exclude-standard', '-z', 'clients/node'], { cwd: repository, encoding: 'utf8' })
    .split('\0')
    .filter((file) => file && existsSync(join(repository, file)));
  for (const file of files) {
    mkdirSync(dirname(join(into, file)), { recursive: true });
    copyFileSync(join(repository, file), join(into, file));
  }
}

describe('installed as the README says, in an application beside the clone', { timeout: 900000 }, () => {
  let folder;
  let app;
  before(() => {
    folder = mkdtempSync(join(tmpdir(), 'iphone-screen-install-'));
    freshClone(join(folder, 'iphone-screen'));
    app = join(folder, 'app');
    mkdirSync(app);
    writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }, null, 2));
    const commands = codeBlocks(section('Install'), 'sh').flatMap((block) => block.split('\n').filter((line) => line.trim()));
    assert.ok(commands.length >= 2, 'the README gives its install commands');
    for (const command of commands) execFileSync('sh', ['-c', command], { cwd: app, stdio: ['ignore', 'ignore', 'pipe'], timeout: 600000 });
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  test('npm sees a valid tree; the package carries its README, license and version', () => {
    const listed = spawnSync('npm', ['ls', '--all'], { cwd: app, encoding: 'utf8' });
    assert.equal(listed.status, 0, listed.stdout + listed.stderr);
    const installed = join(app, 'node_modules/iphone-screen');
    const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));
    assert.deepEqual([manifest.license, manifest.version, manifest.private], ['MIT', version, undefined]);
    assert.equal(readFileSync(join(installed, 'LICENSE'), 'utf8'), readFileSync(join(repository, 'LICENSE'), 'utf8'));
    assert.equal(readFileSync(join(installed, 'README.md'), 'utf8'), readFileSync(join(library, 'README.md'), 'utf8'));
    const printed = execFileSync(process.execPath, ['--input-type=module', '-e', "import { version } from 'iphone-screen'; console.log(version);"], {
      cwd: app,
      encoding: 'utf8',
    });
    assert.equal(printed.trim(), version);
  });

  test("the README's example records three seconds that decode without a word", () => {
    const [example] = codeBlocks(section('Example'), 'js');
    writeFileSync(join(app, 'app.js'), example);
    const run = spawnSync(process.execPath, ['app.js', program], { cwd: app, ...scenario('sizes=390x844 fps=60'), encoding: 'utf8', timeout: 120000 });
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /^390x844: VideoDecoder codec avc1\.[0-9a-f]{6}$/m);
    assert.match(run.stdout, /^screenshot saved: true$/m);
    assert.match(run.stdout, /files: \[ 'screen\.mp4' \]/);
    assert.equal(run.stderr, '');
    const { frames, duration } = probe(join(app, 'screen.mp4'));
    assert.ok(frames > 0 && duration > 0.5, `${frames} frames, ${duration} s`);
    assert.deepEqual(readFileSync(join(app, 'screen.png')).subarray(1, 4).toString(), 'PNG');
  });

  describe('TypeScript, strict, with the DOM', () => {
    const tsc = (file) =>
      spawnSync(
        process.execPath,
        [join(app, 'node_modules/typescript/bin/tsc'), '--strict', '--noEmit', '--module', 'nodenext', '--target', 'es2022', '--lib', 'es2022,dom', file],
        { cwd: app, encoding: 'utf8' },
      );

    test('the README\'s WebCodecs parent, the typed example and every export check cleanly', async () => {
      const [view] = codeBlocks(section('The screen'), 'ts');
      writeFileSync(join(app, 'view.ts'), view);
      copyFileSync(join(library, 'examples/typed_parent.ts'), join(app, 'parent.ts'));
      // Everything the library exports at run time is declared.
      const exported = Object.keys(await import(join(library, 'index.js'))).sort();
      writeFileSync(join(app, 'exports.ts'), `import { ${exported.join(', ')} } from 'iphone-screen';\nconsole.log(${exported.join(', ')});\n`);
      assert.ok(existsSync(join(app, 'node_modules/@types/node')), "the application's own @types/node");
      for (const file of ['view.ts', 'parent.ts', 'exports.ts']) {
        const checked = tsc(file);
        assert.equal(checked.stdout + checked.stderr, '', `${file} checks cleanly`);
        assert.equal(checked.status, 0);
      }
    });

    test('the mistakes the declarations catch', () => {
      // A pid that may be undefined, a reason that may be null, an option of
      // the wrong type, a getter written, a session's decoderConfig used
      // before its record has come, a recording error read as a string.
      const mistakes = [
        "import { start, ScreenEnded } from 'iphone-screen';",
        "const screen = start('p', { maxQueued: '2' });",
        'const pid: number = screen.pid;',
        "const reason: string = new ScreenEnded('x').reason;",
        'screen.dropped = 0;',
        'const decoder = new VideoDecoder({ output: (frame) => frame.close(), error: () => {} });',
        "screen.on('session', (session) => decoder.configure(session.decoderConfig));",
        "screen.record('a.mp4', { onError: (error: string) => {} });",
        '',
      ];
      writeFileSync(join(app, 'wrong.ts'), mistakes.join('\n'));
      const checked = tsc('wrong.ts');
      const lines = (checked.stdout.match(/wrong\.ts\((\d+),/g) ?? []).map((where) => Number(/\((\d+)/.exec(where)[1]));
      assert.deepEqual([...new Set(lines)], [2, 3, 4, 5, 7, 8], checked.stdout);
    });
  });
});
