// Whatever ends a recording, its file plays: finished (its index of
// fragments last) wherever the library can still act, and cut back to its
// last complete fragment where it cannot (the parent killed).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { start } from '../index.js';
import { program, repository, scenario, temporaryFolder } from './support/helpers.js';
import { boxes, probe } from './support/media.js';

const stream = 'sizes=320x240 fps=60';

// Resolves once `screen` has sent `count` samples.
function samples(screen, count) {
  return new Promise((resolve) => {
    let seen = 0;
    screen.on('message', (message) => message.isSample && ++seen === count && resolve());
  });
}

describe('each ending leaves a finished file that decodes', { concurrency: true }, () => {
  const endings = [
    {
      why: 'stop()',
      words: stream,
      end: async (screen, recording) => {
        await samples(screen, 90);
        await recording.stop();
        await screen.close();
      },
    },
    {
      why: 'leaving the loop',
      words: stream,
      iterate: true,
      end: async (screen) => {
        let seen = 0;
        for await (const message of screen) if (message.isSample && ++seen === 90) break;
      },
    },
    {
      why: 'an exception in the parent, in the loop',
      words: stream,
      iterate: true,
      end: async (screen) => {
        let seen = 0;
        const thrown = await (async () => {
          for await (const message of screen) if (message.isSample && ++seen === 90) throw new Error('the parent failed');
        })().catch((error) => error);
        assert.equal(thrown.message, 'the parent failed');
      },
    },
    {
      why: 'close()',
      words: stream,
      end: async (screen) => {
        await samples(screen, 90);
        await screen.close();
      },
    },
    {
      why: 'an unplug',
      words: `${stream} unplugAfter=90`,
      end: async (screen) => {
        await assert.rejects(screen.exited, { reason: 'unplugged' });
      },
    },
  ];
  for (const { why, words, iterate = false, end } of endings) {
    test(why, async (t) => {
      const file = join(temporaryFolder(t), 'screen.mp4');
      const screen = start(program, { ...scenario(words), iterate });
      t.after(() => screen.close().catch(() => {}));
      const recording = screen.record(file);
      await end(screen, recording);
      // Before stop() is asked: the file is already finished, so a parent
      // that dies of its exception right after still leaves it whole.
      if (why !== 'an unplug') assert.equal(boxes(file).at(-1), 'mfra', 'finished when the ending returned');
      const { files, frames } = await recording.stop();
      assert.deepEqual(files, [file]);
      assert.ok(frames > 0);
      assert.equal(probe(file).frames, frames);
      assert.equal(boxes(file).at(-1), 'mfra');
    });
  }

  test('a report, then a status the protocol does not give', async (t) => {
    const file = join(temporaryFolder(t), 'screen.mp4');
    const screen = start(join(repository, 'protocol/conformance/child.py'), { args: ['report-then-status-1'], iterate: false });
    const recording = screen.record(file);
    await assert.rejects(screen.exited, { reason: 'unplugged' });
    assert.deepEqual(await recording.stop(), { files: [file], frames: 2, dropped: 0 });
    assert.equal(probe(file).frames, 2);
  });
});

// Waits until every process of the group `group` has ended.
async function groupEnded(group) {
  for (;;) {
    try {
      process.kill(-group, 0);
    } catch (error) {
      if (error.code === 'ESRCH') return;
      throw error;
    }
    await sleep(100);
  }
}

test('a parent killed with SIGKILL mid-recording leaves a file that plays up to its last complete fragment', { timeout: 120000 }, async (t) => {
  const file = join(temporaryFolder(t), 'screen.mp4');
  const library = new URL('../index.js', import.meta.url).href;
  // The parent prints how many samples its recording has taken, each time.
  const parentCode = `
    import { start } from ${JSON.stringify(library)};
    const screen = start(${JSON.stringify(program)}, { iterate: false });
    const recording = screen.record(${JSON.stringify(file)});
    screen.on('message', (message) => message.isSample && console.log(recording.frames + 1));
  `;
  // A group of its own: the program and the writer it starts are in it too,
  // so the test can tell when all of them have ended.
  const parent = spawn(process.execPath, ['--input-type=module', '-e', parentCode], {
    ...scenario(stream),
    detached: true,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  t.after(() => {
    try {
      process.kill(-parent.pid, 'SIGKILL');
    } catch {
      // Ended already.
    }
  });
  let taken = 0;
  parent.stdout.setEncoding('utf8');
  const recordingSince = new Promise((resolve) => {
    parent.stdout.on('data', (text) => {
      taken = Number(text.trim().split('\n').at(-1));
      resolve();
    });
  });
  await recordingSince;
  await sleep(2500);
  const takenWhenKilled = taken;
  parent.kill('SIGKILL');
  await groupEnded(parent.pid);

  const { frames } = probe(file);
  t.diagnostic(`${frames} frames play of ${takenWhenKilled} taken when the parent was killed`);
  // The samples of the fragment being written when the parent died are lost:
  // a fragment is a second (60 samples), and the program may answer the key
  // frame asked for a little late.
  assert.ok(frames > 0 && frames >= takenWhenKilled - 150, `${frames} frames of ${takenWhenKilled} taken`);
  assert.notEqual(boxes(file).at(-1), 'mfra', 'never finished: what plays is what was complete');
});
