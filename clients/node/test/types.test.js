// A TypeScript parent in a project that installed only this library and
// typescript type-checks with tsc --strict: the declarations bring what they
// need. The typed example is that parent.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';

import { repository, temporaryFolder } from './support/helpers.js';

const library = join(repository, 'clients/node');
const typescriptVersion = JSON.parse(readFileSync(join(library, 'node_modules/typescript/package.json'), 'utf8')).version;

function npm(args, cwd) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'], { cwd, encoding: 'utf8', timeout: 300000 });
}

test('a TypeScript parent type-checks with tsc --strict where only the library and typescript were installed', { timeout: 600000 }, async (t) => {
  const folder = temporaryFolder(t);
  const packed = join(folder, 'packed');
  mkdirSync(packed);
  const tarball = npm(['pack', '--pack-destination', packed, library], folder).trim().split('\n').at(-1);
  const project = join(folder, 'parent');
  mkdirSync(project);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'parent', private: true, type: 'module' }));
  npm(['install', '--prefer-offline', resolve(packed, tarball), `typescript@${typescriptVersion}`], project);
  copyFileSync(join(library, 'examples/typed_parent.ts'), join(project, 'parent.ts'));
  // Mistakes the declarations must catch: a pid that may be undefined, a
  // reason that may be null, an option of the wrong type, a getter written.
  writeFileSync(
    join(project, 'wrong.ts'),
    [
      "import { start, ScreenEnded } from 'iphone-screen';",
      "const screen = start('p', { maxQueued: '2' });",
      'const pid: number = screen.pid;',
      "const reason: string = new ScreenEnded('x').reason;",
      'screen.dropped = 0;',
      '',
    ].join('\n'),
  );
  // Everything the library exports at run time is declared.
  const exported = Object.keys(await import(join(library, 'index.js'))).sort();
  writeFileSync(join(project, 'exports.ts'), `import { ${exported.join(', ')} } from 'iphone-screen';\nconsole.log(${exported.join(', ')});\n`);
  const tsc = (file) =>
    spawnSync(process.execPath, [join(project, 'node_modules/typescript/bin/tsc'), '--strict', '--noEmit', '--module', 'nodenext', '--target', 'es2022', file], {
      cwd: project,
      encoding: 'utf8',
    });
  for (const file of ['parent.ts', 'exports.ts']) {
    const good = tsc(file);
    assert.equal(good.stdout + good.stderr, '', `${file} checks cleanly`);
    assert.equal(good.status, 0);
  }
  const wrong = tsc('wrong.ts');
  const errors = (wrong.stdout.match(/error TS\d+/g) ?? []).length;
  assert.equal(errors, 4, wrong.stdout);
});
