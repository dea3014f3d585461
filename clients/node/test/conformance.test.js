// The conformance corpus (protocol/conformance): every case of cases.json,
// replayed by its own child, read by this library as protocol/conformance/
// README.md says a parent reads it, gives the outcome the case expects, the
// same that every other parent of the program gives.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { ScreenEnded, start } from '../index.js';
import { repository } from './support/helpers.js';

const corpus = join(repository, 'protocol/conformance');
const { cases } = JSON.parse(readFileSync(join(corpus, 'cases.json'), 'utf8'));

// What the parent makes of a case's child.
async function replay(name, parent) {
  const screen = start(join(corpus, 'child.py'), { args: [name], maxQueued: Infinity });
  const screenshots = (parent.screenshots ?? []).map((path) =>
    screen.screenshot(path).then(
      (ok) => ok,
      (error) => (error instanceof ScreenEnded ? 'ended' : 'passed-over'),
    ),
  );
  const closeAfter = parent.closeInputAfterMessages;
  let closing = closeAfter === 0 ? screen.close() : null;
  const messages = [];
  const sessions = [];
  try {
    for await (const message of screen) {
      messages.push(message.name);
      if (message.name === 'size') sessions.push(message.session);
      if (messages.length === closeAfter) closing ??= screen.close();
    }
  } catch (error) {
    if (!(error instanceof ScreenEnded)) throw error;
  }
  await closing?.catch(() => {});
  const ending = await screen.exited.then(
    () => ({ reason: null, kind: null, detail: null }),
    (error) => ({ reason: error.reason, kind: error.kind, detail: error.kind === null ? null : error.detail }),
  );
  return {
    messages,
    sessions: sessions.map((session) => [session.width, session.height, session.codec ?? null]),
    ...ending,
    ...(parent.screenshots ? { screenshots: await Promise.all(screenshots) } : {}),
  };
}

describe('the conformance corpus', { concurrency: true }, () => {
  assert.ok(Object.keys(cases).length > 0);
  for (const [name, { about, parent, expect }] of Object.entries(cases)) {
    test(`${name}: ${about}`, { timeout: 60000 }, async () => {
      assert.deepEqual(await replay(name, parent), expect);
    });
  }
});
