// What a broken or hostile program can do to a parent: the library ends the
// screen with an error, keeps its memory bounded, and never hangs.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { ProgramError, start } from '../index.js';
import { fake, temporaryFolder } from './support/helpers.js';

// Ends as the brief of a broken stream says: the error, a killed program,
// everything waiting settled.
async function assertBrokenEnd(screen, detail) {
  const exits = [];
  screen.on('exit', (result, error) => exits.push([result, error]));
  const waiting = screen.screenshot('never.png');
  const taken = [];
  const thrown = await (async () => {
    for await (const message of screen) taken.push(message.name);
  })().catch((error) => error);
  assert.ok(thrown instanceof ProgramError, `${thrown}`);
  assert.equal(thrown.reason, 'ended');
  assert.match(thrown.detail, detail);
  assert.equal(thrown.signal, 'SIGKILL', 'the program is killed');
  await assert.rejects(screen.exited, (error) => error === thrown);
  await assert.rejects(waiting, (error) => error === thrown);
  assert.deepEqual(exits, [[{ status: null, signal: 'SIGKILL', reason: 'ended' }, thrown]]);
  return taken;
}

describe('a broken stream', { concurrency: true }, () => {
  test('a length of 0: the program is killed and the screen ends', async () => {
    const screen = start(
      ...fake(`
        await fake.openSession();
        await fake.write(Buffer.alloc(4));
        setInterval(() => {}, 1000); // and stays
      `),
    );
    const taken = await assertBrokenEnd(screen, /length 0/);
    assert.deepEqual(taken, ['size', 'configuration'], 'the messages before it still come');
  });

  test('a length of 0xFFFFFFFF: nothing is buffered for it, and the program is killed', async () => {
    const before = process.memoryUsage().rss;
    const screen = start(
      ...fake(`
        await fake.openSession();
        await fake.write(Buffer.from([0xff, 0xff, 0xff, 0xff, 2]));
        const zeros = Buffer.alloc(1 << 20);
        for (let i = 0; i < 2048; ++i) await fake.write(zeros); // 2 GiB, unless stopped
        setInterval(() => {}, 1000);
      `),
    );
    const taken = await assertBrokenEnd(screen, /4294967295 bytes/);
    assert.deepEqual(taken, ['size', 'configuration']);
    const grown = (process.memoryUsage().rss - before) / (1 << 20);
    assert.ok(grown < 256, `the parent grew by ${grown.toFixed(0)} MiB`);
  });
});

// A file for the pid of the process the program leaves behind, which is
// killed after the test (before its folder is removed).
function leftBehind(t) {
  let pidFile = null;
  t.after(() => {
    try {
      process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGKILL');
    } catch {
      // Never started, or already gone.
    }
  });
  pidFile = join(temporaryFolder(t), 'pid');
  return pidFile;
}

describe('a program that has exited', () => {
  test('close() returns although a process it started still holds its output', { timeout: 60000 }, async (t) => {
    const pidFile = leftBehind(t);
    // The background sleep inherits standard output and error, and holds
    // them for 5 minutes after the program itself has ended.
    const screen = start('/bin/sh', { args: ['-c', `sleep 300 & echo $! > '${pidFile}'; exec cat > /dev/null`] });
    assert.deepEqual(await screen.close(), { status: 0, signal: null, reason: null });
  });

  test('an iterator and a screenshot end when the program exits, a process it started holding its output', { timeout: 60000 }, async (t) => {
    const pidFile = leftBehind(t);
    const screen = start('/bin/sh', {
      args: ['-c', `sleep 300 & echo $! > '${pidFile}'; echo '{"error":"no-iphone","detail":"The iPhone was unplugged."}' >&2; exit 2`],
    });
    const answer = screen.screenshot('x.png');
    await assert.rejects(screen[Symbol.asyncIterator]().next(), (error) => error.reason === 'unplugged');
    await assert.rejects(answer, (error) => error.reason === 'unplugged');
  });
});

test('two next() calls at once each get their own message', async () => {
  const screen = start(
    ...fake(`
      await fake.waitForLine('keyframe');
      await fake.openSession();
      await fake.remainingLines();
    `),
  );
  const iterator = screen[Symbol.asyncIterator]();
  const first = iterator.next();
  const second = iterator.next();
  const third = iterator.next();
  screen.requestKeyFrame(); // the stand-in's cue, once both wait
  assert.deepEqual(
    (await Promise.all([first, second])).map((r) => r.value.name),
    ['size', 'configuration'],
  );
  await screen.close();
  assert.deepEqual(await third, { value: undefined, done: true });
});

test('odd payloads neither stop the stream nor pair an answer wrongly', async () => {
  const screen = start(
    ...fake(`
      const deep = '['.repeat(100000) + ']'.repeat(100000);
      await fake.waitForLine('png wanted.png');
      await fake.send(16, deep);
      await fake.send(16, '{"width":"wide","height":1e400}');
      await fake.send(99, 'a type no program sends');
      await fake.send(18, 'not json');
      await fake.send(18, JSON.stringify({ png: 'other.png', ok: true }));
      await fake.send(18, JSON.stringify({ png: 'wanted.png', ok: true }));
      process.stderr.write(deep + '\\n');
      process.exit(2);
    `),
  );
  const answer = screen.screenshot('wanted.png');
  const taken = [];
  const thrown = await (async () => {
    for await (const message of screen) taken.push([message.name, message.session?.width, message.session?.height]);
  })().catch((error) => error);
  assert.equal(await answer, true);
  assert.deepEqual(taken, [
    ['size', 0, 0],
    ['size', 0, 0],
    ['png', 0, 0],
    ['png', 0, 0],
    ['png', 0, 0],
  ]);
  assert.equal(thrown?.reason, 'ended', 'a line that is no report explains nothing');
  assert.equal(thrown.status, 2);
});

// A program that floods what is never dropped (sizes, answers nobody asked
// for) or what no program sends (an unknown type), while the parent takes
// nothing: the parent's memory stays bounded, the program is held back by
// its pipe (but for what is not kept), and the parent still gets every size
// and answer, in order.
describe('a flood while the parent takes nothing', { concurrency: 1 }, () => {
  const cases = [
    { why: 'answers nobody asked for, 1 MiB each', count: 256, batch: 1, held: true, message: 'fake.message(18, JSON.stringify({ png: i + mebibyte, ok: true }))', taken: (m) => parseInt(m.png.png, 10) },
    { why: 'sizes', count: 200000, batch: 1000, held: true, message: 'fake.message(16, JSON.stringify({ width: i, height: 1 }))', taken: (m) => m.session.width },
    { why: 'a type no program sends, 1 MiB each', count: 256, batch: 1, held: false, message: 'fake.message(99, Buffer.from(mebibyte))', taken: null },
  ];
  for (const { why, count, batch, held, message, taken } of cases) {
    test(why, { timeout: 120000 }, async (t) => {
      // The stand-in tells when it has written all, or when its output has
      // not been read for a second: it is held back.
      const done = join(temporaryFolder(t), 'done');
      const screen = start(
        ...fake(`
          const { writeFileSync } = await import('node:fs');
          const tell = (what) => writeFileSync(${JSON.stringify(done)}, what);
          let written = 0;
          let seen = -1;
          const watch = setInterval(() => (seen === written ? tell('held') : (seen = written)), 1000);
          const mebibyte = 'x'.repeat(1 << 20);
          const batch = [];
          for (let i = 1; i <= ${count}; ++i) {
            batch.push(${message});
            if (batch.length === ${batch} || i === ${count}) {
              await fake.write(Buffer.concat(batch.splice(0)));
              written += 1;
            }
          }
          await fake.send(16, JSON.stringify({ width: 1, height: 7 })); // the end of the flood
          clearInterval(watch);
          tell('all');
          await fake.remainingLines();
        `),
      );
      t.after(() => screen.close(100));
      const before = process.memoryUsage().rss;
      let grown = 0;
      const measure = () => (grown = Math.max(grown, process.memoryUsage().rss - before));
      for (let waited = 0; waited < 60000 && !existsSync(done); waited += 20) {
        measure();
        await sleep(20);
      }
      measure();
      assert.ok(grown < 64 * 2 ** 20, `the parent grew by ${(grown / 2 ** 20).toFixed(0)} MiB`);
      assert.equal(readFileSync(done, 'utf8'), held ? 'held' : 'all', 'the program held back by its pipe');
      const numbers = [];
      for await (const m of screen) {
        if (m.name === 'size' && m.session.height === 7) break;
        numbers.push(taken ? taken(m) : m.name);
      }
      assert.deepEqual(numbers, taken ? Array.from({ length: count }, (_, i) => i + 1) : [], 'every one, in order');
    });
  }
});
