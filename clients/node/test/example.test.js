// The parents shown in the library's README, as they are there: the quick
// start (run by install.test.js) and the example parent, which records a
// rotation to a file that ffmpeg decodes without a complaint, and takes a
// screenshot. The README's figures of bounds are the protocol's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { limits, reasons } from '../index.js';
import { program, repository, scenario, temporaryFolder } from './support/helpers.js';
import { codeBlocks, section } from './support/readme.js';

const example = join(repository, 'clients/node/examples/record.js');

test('the library README shows the example parent and the quick start as they are', () => {
  const code = readFileSync(example, 'utf8');
  assert.deepEqual(codeBlocks(section('The example parent'), 'js'), [code], 'examples/record.js verbatim');
  assert.ok(code.trimEnd().split('\n').length <= 30);
  const quickStart = readFileSync(join(repository, 'clients/node/examples/quick_start.js'), 'utf8');
  assert.deepEqual(codeBlocks(section('Example'), 'js'), [quickStart], 'examples/quick_start.js verbatim');
  assert.ok(quickStart.trimEnd().split('\n').length <= 15);
});

test('the library README explains every reason the protocol description has, and no other', () => {
  const explained = [...section('Errors').matchAll(/^\| `([a-z-]+)` \|/gm)].map(([, reason]) => reason);
  assert.deepEqual(explained, [...reasons]);
});

test('the library README gives the bounds as the protocol description has them', () => {
  const rows = [...section('Bounds').matchAll(/^\| `(\w+)` \| (\d+) \|/gm)].map(([, name, value]) => [name, Number(value)]);
  assert.ok(rows.length >= 8);
  for (const [name, value] of rows) assert.equal(value, limits[name], name);
  // Every limit a parent can meet in this library, and only those the
  // program bounds itself are left out.
  const own = Object.keys(limits).filter((name) => !['commandLineBytes', 'programUnansweredRequests', 'programUnansweredPathBytes'].includes(name));
  assert.deepEqual(rows.map(([name]) => name).sort(), own.sort());
});

test('the example parent records a rotation that decodes, and a screenshot', (t) => {
  const folder = temporaryFolder(t);
  const video = join(folder, 'screen.h264');
  const shot = join(folder, 'screen.png');
  const printed = execFileSync(process.execPath, [example, program, video, shot, '2'], {
    ...scenario('sizes=1170x2532,2532x1170@30'),
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.match(printed, /^size 1170x2532\nsize 2532x1170\n/);
  assert.match(printed, new RegExp(`screenshot ${shot}: true`));
  const recorded = Number(/recorded (\d+) frames/.exec(printed)[1]);
  assert.equal(readFileSync(shot).subarray(1, 4).toString(), 'PNG');

  const complaints = execFileSync('ffmpeg', ['-v', 'error', '-i', video, '-f', 'null', '-'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  assert.equal(complaints, '');
  const frames = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'frame=width,height', '-of', 'csv=p=0', video], {
    encoding: 'utf8',
  })
    .trim()
    .split('\n');
  assert.equal(frames.length, recorded, 'every sample written decodes to a frame');
  assert.equal(frames[0], '1170,2532');
  assert.equal(frames.at(-1), '2532,1170');
});
