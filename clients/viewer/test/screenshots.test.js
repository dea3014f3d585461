// The screenshot limits on their own, with a program that answers when the
// test says so: one request at a time per page, few a second and few
// unanswered for all pages, and an answer to the page when the program
// keeps silent.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Screenshots } from '../lib/screenshots.js';

// A program stand-in whose answers the test gives.
function silentProgram() {
  const requests = [];
  return {
    requests,
    save: (path) => new Promise((resolve, reject) => requests.push({ path, resolve, reject })),
  };
}

test('a page has one request at a time; the others are answered busy at once', async () => {
  const program = silentProgram();
  const shots = new Screenshots('/shots', program.save);
  const first = shots.take('page A');
  const second = await shots.take('page A');
  assert.equal(second.busy, true);
  const other = shots.take('page B');
  assert.equal(program.requests.length, 2);
  program.requests[0].resolve(true);
  program.requests[1].resolve(false);
  assert.deepEqual(
    [await first, await other].map(({ ok, png }) => [ok, /^\/?screen-\d{8}-\d{6}-\d{3}-\d+\.png$/.test(png)]),
    [
      [true, true],
      [false, true],
    ],
  );
  assert.match(program.requests[0].path, /^\/shots\/screen-/);
});

test('all pages together: at most the set number a second, and unanswered', async () => {
  const cases = [
    { perSecond: 2, pending: 10, answer: true, taken: 2 },
    { perSecond: 10, pending: 3, answer: false, taken: 3 },
  ];
  for (const { perSecond, pending, answer, taken } of cases) {
    const program = silentProgram();
    const shots = new Screenshots('/shots', program.save, { perSecond, pending });
    const answers = [];
    for (let page = 0; page < 20; ++page) answers.push(shots.take(`page ${page}`));
    assert.equal(program.requests.length, taken, JSON.stringify({ perSecond, pending }));
    for (const request of program.requests) request.resolve(answer);
    const settled = await Promise.all(answers);
    assert.equal(settled.filter((a) => a.busy).length, 20 - taken);
    assert.equal(shots.refused, 20 - taken);
  }
});

test('a program that does not answer: the page is told and may ask again, the request still counts', async () => {
  const program = silentProgram();
  const shots = new Screenshots('/shots', program.save, { pending: 1, timeoutMs: 50 });
  const answer = await shots.take('page');
  assert.deepEqual([answer.ok, /has not answered/.test(answer.error)], [false, true]);
  // The program still holds the first: the page may ask, and is told busy.
  assert.equal((await shots.take('page')).busy, true);
  program.requests[0].reject(new Error('iphone-screen ended'));
  await new Promise((r) => setImmediate(r));
  const again = shots.take('page');
  assert.equal(program.requests.length, 2);
  program.requests[1].resolve(true);
  assert.equal((await again).ok, true);
});
