// The parent shown in the library's README: records a rotation to a file that ffmpeg
// decodes without a complaint, and takes a screenshot.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { program, repository, scenario, temporaryFolder } from './support/helpers.js';

const example = join(repository, 'clients/node/examples/record.js');

test('the library README shows the example parent as it is', () => {
  const readme = readFileSync(join(repository, 'clients/node/README.md'), 'utf8');
  const code = readFileSync(example, 'utf8');
  assert.ok(readme.includes('```js\n' + code + '```\n'), 'clients/node/README.md has examples/record.js verbatim');
  assert.ok(code.trimEnd().split('\n').length <= 30);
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
