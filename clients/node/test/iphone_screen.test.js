import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { ProgramError, ScreenEnded, start } from '../index.js';
import { fake, program, scenario, temporaryFolder } from './support/helpers.js';

const pngSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

test('a rotation opens a second session, each with its size, record, codec string and a key frame first', async () => {
  const screen = start(program, scenario('sizes=1170x2532,2532x1170@30'));
  const announced = [];
  screen.on('session', (session) => announced.push(session));
  const messages = [];
  let turned = 0;
  for await (const message of screen) {
    messages.push(message);
    if (message.isSample && message.session.index === 2 && ++turned === 30) break;
  }
  assert.deepEqual(await screen.exited, { status: 0, signal: null, reason: null });

  const sessions = [...new Set(messages.map((m) => m.session))];
  assert.deepEqual(
    sessions.map((s) => [s.index, s.width, s.height]),
    [
      [1, 1170, 2532],
      [2, 2532, 1170],
    ],
  );
  assert.deepEqual(announced, sessions, "a 'session' event for each, once its record has come");
  for (const session of sessions) {
    const own = messages.filter((m) => m.session === session);
    assert.deepEqual(
      own.slice(0, 3).map((m) => m.name),
      ['size', 'configuration', 'keyFrame'],
    );
    assert.deepEqual(JSON.parse(own[0].payload), { width: session.width, height: session.height });
    const record = own[1].payload;
    assert.equal(session.configuration, record);
    const hex = [...record.subarray(1, 4)].map((b) => b.toString(16).padStart(2, '0')).join('');
    assert.equal(session.codec.toLowerCase(), `avc1.${hex}`);
    assert.match(session.codec, /^avc1\.[0-9a-f]{6}$/);
    assert.equal(session.decoderConfig.description, record);
    assert.ok(own.slice(3).every((m) => m.isSample));
  }
  const times = messages.map((m) => m.time);
  assert.deepEqual(times, [...times].sort((a, b) => a - b), 'receive times never go back');
  assert.ok(times.at(-1) - times[0] > 0, 'receive times are real times');
});

test('events carry the same messages as the iterator, and iterate: false keeps none', async () => {
  const iterated = start(program);
  const heard = [];
  iterated.on('message', (m) => heard.push(m));
  const taken = [];
  for await (const message of iterated) {
    taken.push(message);
    if (message.isSample && taken.filter((m) => m.isSample).length === 20) break;
  }
  assert.deepEqual(heard.slice(0, taken.length), taken);

  const eventsOnly = start(program, { iterate: false });
  assert.ok(Number.isInteger(eventsOnly.pid) && eventsOnly.pid > 0);
  assert.throws(() => {
    eventsOnly.pid = 1;
  }, TypeError);
  let sampleCount = 0;
  await new Promise((resolve) => {
    eventsOnly.on('message', (m) => {
      if (m.isSample && ++sampleCount === 20) resolve();
    });
  });
  assert.throws(() => eventsOnly[Symbol.asyncIterator](), /iterate: false/);
  assert.deepEqual(await eventsOnly.close(), { status: 0, signal: null, reason: null });
});

describe('screenshots', () => {
  test('asked before the first frame: answered in order, before the first size message', async (t) => {
    const folder = temporaryFolder(t);
    const screen = start(program, scenario('startDelay=2'));
    const paths = [join(folder, 'a.png'), join(folder, 'missing', 'b.png'), join(folder, 'c d.png')];
    const answers = paths.map((path) => screen.screenshot(path));
    const names = [];
    for await (const message of screen) {
      names.push(message.name);
      if (message.name === 'size') break;
    }
    assert.deepEqual(await Promise.all(answers), [true, false, true]);
    assert.deepEqual(names, ['png', 'png', 'png', 'size']);
    for (const path of [paths[0], paths[2]]) assert.deepEqual(readFileSync(path).subarray(0, 8), pngSignature);
    assert.equal(existsSync(paths[1]), false);
  });

  test('asked before a first frame that never comes: rejected when the program ends', async (t) => {
    const folder = temporaryFolder(t);
    const screen = start(program, scenario('startDelay=60'));
    const answer = screen.screenshot(join(folder, 'never.png'));
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(await screen.close(), { status: 0, signal: null, reason: null });
    await assert.rejects(answer, (error) => {
      assert.ok(error instanceof ScreenEnded && !(error instanceof ProgramError), `${error}`);
      assert.equal(error.reason, null);
      assert.match(error.message, /ended before answering/);
      return true;
    });
    await assert.rejects(screen.screenshot(join(folder, 'late.png')), /ended/);
  });

  test('many while streaming: each answered, in order', async (t) => {
    const folder = temporaryFolder(t);
    const screen = start(program, scenario('sizes=390x844'));
    const paths = Array.from({ length: 12 }, (_, i) => join(folder, i % 3 === 2 ? `no/${i}.png` : `${i}.png`));
    const answers = [];
    for await (const message of screen) {
      if (message.isSample && answers.length < paths.length) answers.push(screen.screenshot(paths[answers.length]));
      if (message.name === 'png' && message.png.png === paths.at(-1)) break;
    }
    assert.deepEqual(await Promise.all(answers), paths.map((_, i) => i % 3 !== 2));
  });

  // Each of these would be read back as another path, or not at all, and
  // every later answer would go to the wrong request.
  test('a path the program would not read back as it is: refused, and later answers still pair', async (t) => {
    const folder = temporaryFolder(t);
    const screen = start(program, scenario('sizes=64x64'));
    t.after(() => screen.close());
    const longest = 1024 * 1024 - 'png '.length;
    const refused = [
      { why: 'a line feed', path: join(folder, 'a\npng b.png') },
      { why: 'a final carriage return', path: join(folder, 'a.png\r') },
      { why: 'a line longer than the program runs', path: 'x'.repeat(longest + 1) },
      { why: 'a line longer in UTF-8 bytes', path: 'é'.repeat(longest / 2) + 'x' },
      { why: 'a lone high surrogate', path: join(folder, 'a\ud800.png') },
      { why: 'a lone low surrogate', path: join(folder, '\udc00a.png') },
      { why: 'not a string', path: Buffer.from('a.png') },
    ];
    for (const { why, path } of refused) await assert.rejects(screen.screenshot(path), TypeError, why);

    const taken = [
      { path: join(folder, 'a\rb.png'), ok: true }, // a carriage return elsewhere is a name's own
      { path: join(folder, 'emoji 😀.png'), ok: true },
      { path: 'x'.repeat(longest), ok: false }, // the longest line runs (a name too long to save)
      { path: join(folder, 'last.png'), ok: true },
    ];
    assert.deepEqual(await Promise.all(taken.map(({ path }) => screen.screenshot(path))), taken.map(({ ok }) => ok));
    for (const { path } of [taken[0], taken[1], taken[3]]) assert.deepEqual(readFileSync(path).subarray(0, 8), pngSignature);
  });

  test('one that timed out or was aborted keeps its place: its answer is skipped', async (t) => {
    const folder = temporaryFolder(t);
    // No frame for a while: requests wait, and are answered when it comes.
    const screen = start(program, scenario('startDelay=1 sizes=64x64'));
    t.after(() => screen.close());
    const aborter = new AbortController();
    const requests = [
      screen.screenshot(join(folder, 'timed-out.png'), { timeout: 10 }),
      screen.screenshot(join(folder, 'aborted.png'), { signal: aborter.signal }),
      screen.screenshot(join(folder, 'kept.png'), { timeout: 120000 }),
    ];
    aborter.abort(new Error('not wanted any more'));
    const [timedOut, aborted, kept] = await Promise.allSettled(requests);
    assert.equal(timedOut.reason?.name, 'TimeoutError');
    assert.equal(aborted.reason?.message, 'not wanted any more');
    assert.deepEqual(kept, { status: 'fulfilled', value: true });
    // Asked after the first frame, answered after the skipped ones.
    assert.equal(await screen.screenshot(join(folder, 'after.png')), true);
    await assert.rejects(screen.screenshot(join(folder, 'x.png'), { signal: AbortSignal.abort() }), { name: 'AbortError' });
    await assert.rejects(screen.screenshot(join(folder, 'x.png'), { timeout: -1 }), RangeError);
  });

  test('options that are not options are refused before anything is sent', async (t) => {
    // The stand-in tells which lines came before the last request.
    const screen = start(
      ...fake(`
        const before = await fake.waitForLine('png last.png');
        await fake.send(16, JSON.stringify({ before }));
        await fake.remainingLines();
      `),
    );
    t.after(() => screen.close(100));
    const refused = [{ signal: {} }, { signal: 'abort' }, { timeout: NaN }, { timeout: '5' }];
    for (const options of refused) {
      await assert.rejects(screen.screenshot('refused.png', options), (error) => error instanceof TypeError || error instanceof RangeError, JSON.stringify(options));
    }
    const last = screen.screenshot('last.png');
    last.catch(() => {}); // settled by the end, asserted below
    const { value } = await screen[Symbol.asyncIterator]().next();
    assert.deepEqual(JSON.parse(value.payload).before, [], 'nothing was sent for a refused request');
    await screen.close();
    await assert.rejects(last, ScreenEnded);
  });

  test('a program that stops reading: a screenshot ends at its timeout, and what waits to be written is bounded', async (t) => {
    const folder = temporaryFolder(t);
    const screen = start(...fake('setInterval(() => {}, 1000); // reads nothing, answers nothing'));
    t.after(() => screen.close(100));
    await assert.rejects(screen.screenshot(join(folder, 'a.png'), { timeout: 50 }), { name: 'TimeoutError' });
    // Paths of 1 MiB each: the pipe takes some, the library holds
    // unwrittenCommandBytes (16 MiB) more at most, and refuses the rest at
    // once.
    const long = join(folder, 'x'.repeat(1024 * 1024 - 'png '.length - folder.length - 1));
    const outcomes = await Promise.allSettled(Array.from({ length: 64 }, () => screen.screenshot(long, { timeout: 50 })));
    const refused = outcomes.filter((o) => o.status === 'rejected' && /not taking screenshot requests/.test(o.reason.message));
    const timedOut = outcomes.filter((o) => o.status === 'rejected' && o.reason.name === 'TimeoutError');
    assert.ok(refused.length > 0 && timedOut.length > 0 && refused.length + timedOut.length === 64, `${refused.length} refused`);
  });
});

describe('error reports', { concurrency: true }, () => {
  const cases = [
    {
      why: 'an unknown argument',
      args: ['--frobnicate'],
      kind: 'failed',
      detail: 'Unknown argument --frobnicate',
      reason: 'unknown-argument',
    },
    {
      why: 'camera access denied',
      words: 'status=denied',
      kind: 'camera',
      detail: "macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as.",
      reason: 'camera-denied',
    },
    {
      why: 'no phone offered',
      words: 'devices=',
      kind: 'no-iphone',
      detail: "The iPhone's screen isn't offered: plug it in by cable and unlock it.",
      reason: 'not-offered',
    },
    {
      why: 'a device that cannot be opened',
      words: 'inputError=%22{name}%22%20is%20busy',
      kind: 'failed',
      detail: "'iPhone' is busy",
      reason: 'open-failed',
    },
    {
      why: 'a refused encoder',
      words: 'refuseEncoder=1',
      kind: 'failed',
      detail: "The H.264 encoder didn't start.",
      reason: 'encoder-failed',
      captures: true,
    },
    {
      why: 'an unplug',
      words: 'unplugAfter=120',
      kind: 'no-iphone',
      detail: 'The iPhone was unplugged.',
      reason: 'unplugged',
      captures: true,
      frames: 120,
    },
  ];
  for (const { why, args = [], words = '', kind, detail, reason, captures = false, frames = 0 } of cases) {
    test(why, async (t) => {
      const folder = temporaryFolder(t);
      const screen = start(program, { args, ...scenario(words) });
      // Asked before a first frame that never comes: never answered, so it
      // ends with the program's error.
      const late = captures ? null : screen.screenshot(join(folder, 'x.png'));
      const exits = [];
      screen.on('exit', (result, error) => exits.push([result, error]));
      let samples = 0;
      const thrown = await (async () => {
        for await (const message of screen) samples += message.isSample ? 1 : 0;
      })().catch((error) => error);
      assert.ok(thrown instanceof ProgramError && thrown instanceof ScreenEnded, `${thrown}`);
      assert.equal(thrown.reason, reason);
      assert.equal(thrown.kind, kind);
      assert.equal(thrown.detail, detail);
      assert.equal(thrown.status, 2);
      // Late frames are dropped by the simulator, and the program ends at the unplug
      // without waiting for the encoder, so fewer than 120 may come; over 2 s, some do.
      assert.ok(frames > 0 ? samples > 0 && samples <= frames : samples === 0, `${samples} samples`);
      await assert.rejects(screen.exited, (error) => error === thrown);
      if (late) await assert.rejects(late, (error) => error === thrown);
      assert.deepEqual(exits, [[{ status: 2, signal: null, reason }, thrown]]);
    });
  }

  test('a program that cannot be started', async (t) => {
    const folder = temporaryFolder(t);
    const notExecutable = join(folder, 'iphone-screen');
    writeFileSync(notExecutable, '', { mode: 0o644 });
    const cases = [
      { program: join(folder, 'missing'), code: /ENOENT/ },
      { program: notExecutable, code: /EACCES/ },
      { program: program, cwd: join(folder, 'missing'), code: /ENOENT/ },
      // Refused by the system at once, before any process is made.
      { program: join(folder, 'x'.repeat(5000)), code: /ENAMETOOLONG/ },
      { program: program, cwd: notExecutable, code: /ENOTDIR/ },
      { program: program, args: Array(64).fill('y'.repeat(100000)), code: /E2BIG/ },
    ];
    for (const { program: path, cwd, args, code } of cases) {
      const screen = start(path, { cwd, args });
      const answer = screen.screenshot(join(folder, 'x.png'));
      const exits = [];
      screen.on('exit', (result, error) => exits.push([result, error]));
      await assert.rejects(screen.exited, (error) => {
        assert.ok(error instanceof ProgramError, `${error}`);
        assert.deepEqual([error.reason, error.kind], ['not-started', null]);
        assert.match(error.detail, code);
        return true;
      });
      await assert.rejects(answer, (error) => error.reason === 'not-started');
      await assert.rejects(screen[Symbol.asyncIterator]().next(), (error) => error.reason === 'not-started');
      assert.equal(exits.length, 1);
      assert.equal(exits[0][0].reason, 'not-started');
    }
  });
});

test('a parent out of file descriptors gets a screen that was not started, not an exception', async () => {
  // The parent's own limit is lowered to what it has open, so the pipes
  // cannot be made.
  const parent = `
    import { openSync } from 'node:fs';
    import { start } from ${JSON.stringify(new URL('../index.js', import.meta.url).href)};
    try { for (;;) openSync('/dev/null', 'r'); } catch {}
    const screen = start(${JSON.stringify(program)});
    const answer = screen.screenshot('x.png').catch((error) => error.reason);
    const next = screen[Symbol.asyncIterator]().next().catch((error) => error.reason);
    const exited = await screen.exited.catch((error) => [error.reason, error.detail]);
    console.log(JSON.stringify({ exited, answer: await answer, next: await next, closed: await screen.close().catch((error) => error.reason) }));
  `;
  const result = spawnSync('/bin/sh', ['-c', 'ulimit -n 64 && exec "$0" --input-type=module -e "$1"', process.execPath, parent], {
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(result.status, 0, result.stderr);
  const { exited, answer, next, closed } = JSON.parse(result.stdout);
  assert.equal(exited[0], 'not-started');
  assert.match(exited[1], /EMFILE|ENFILE/);
  assert.deepEqual([answer, next, closed], ['not-started', 'not-started', 'not-started']);
});

describe('a closed reader', () => {
  test('leaving the loop mid-stream ends the program with status 0 and settles every request', async (t) => {
    const folder = temporaryFolder(t);
    const screen = start(program);
    const answers = [];
    let samples = 0;
    for await (const message of screen) {
      if (message.isSample) answers.push(screen.screenshot(join(folder, `${samples}.png`)));
      if (message.isSample && ++samples === 30) break;
    }
    assert.deepEqual(await screen.exited, { status: 0, signal: null, reason: null });
    const settled = await Promise.allSettled(answers);
    // Answers read before the end count; the rest are rejected, none hangs.
    const answered = settled.filter((s) => s.status === 'fulfilled');
    assert.ok(answered.every((s) => s.value === true));
    assert.ok(settled.slice(answered.length).every((s) => s.status === 'rejected'), 'answers come in order');
  });

  test('a program streaming as fast as it can, not taken from for a while, ends when the loop is left', async () => {
    const screen = start(program, scenario('pace=asap'));
    let samples = 0;
    for await (const message of screen) {
      if (message.isSample && ++samples === 3) {
        // Take nothing for a while: messages pile up in the queue meanwhile.
        await new Promise((resolve) => setTimeout(resolve, 1500));
        break;
      }
    }
    assert.deepEqual(await screen.exited, { status: 0, signal: null, reason: null });
  });
});

describe('ends the program does not explain', { concurrency: true }, () => {
  const cases = [
    {
      why: 'a status other than 0 without a report',
      script: 'echo "not a report" >&2; exit 3',
      status: 3,
      signal: null,
      detail: /^ended with status 3: not a report$/,
    },
    { why: 'a signal', script: 'kill -KILL $$', status: null, signal: 'SIGKILL', detail: /^was ended by SIGKILL$/ },
    // Node.js names no real-time signal: it reports status 0 and no signal.
    { why: 'a real-time signal', script: 'kill -34 $$', status: 0, signal: null, detail: /status 0 while its input was open/ },
    { why: 'another real-time signal', script: 'kill -64 $$', status: 0, signal: null, detail: /status 0 while its input was open/ },
    { why: 'status 0 before its input closed', script: 'exit 0', status: 0, signal: null, detail: /status 0 while its input was open/ },
  ];
  for (const { why, script, status, signal, detail } of cases) {
    test(why, async () => {
      const screen = start('/bin/sh', { args: ['-c', script] });
      const exits = [];
      screen.on('exit', (result, error) => exits.push([result, error]));
      await assert.rejects(screen.exited, (error) => {
        assert.ok(error instanceof ProgramError);
        assert.deepEqual([error.reason, error.kind, error.status, error.signal], ['ended', null, status, signal]);
        assert.match(error.detail, detail);
        return true;
      });
      assert.deepEqual(exits[0][0], { status, signal, reason: 'ended' });
    });
  }

  test('close() kills a program that does not end when its input closes', async () => {
    const screen = start('/bin/sh', { args: ['-c', 'exec sleep 30'] });
    const started = Date.now();
    assert.deepEqual(await screen.close(300), { status: null, signal: 'SIGKILL', reason: null });
    assert.ok(Date.now() - started < 10000);
  });
});
