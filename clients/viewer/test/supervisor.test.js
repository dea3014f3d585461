// The program kept running: started again after each end with a back-off
// that grows while it finds no phone and starts over once it has streamed,
// except for an end that would only repeat; and the server as a command
// ends with that end's report.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { ProgramSupervisor } from '../lib/program_supervisor.js';
import { guard, program, startServerCommand, waitFor } from './helpers.js';

function watch(supervisor) {
  const seen = [];
  supervisor.on('running', () => seen.push('running'));
  supervisor.on('ended', (end, restartInMs) => seen.push([end.reason, restartInMs]));
  supervisor.on('final', () => seen.push('final'));
  return seen;
}

test('the program is started again after each end, sooner once it has streamed', async () => {
  const cases = [
    {
      name: 'no phone offered: the wait doubles up to the most',
      scenario: 'devices=',
      ends: 4,
      expected: [
        ['not-offered', 10],
        ['not-offered', 20],
        ['not-offered', 40],
        ['not-offered', 50],
      ],
    },
    {
      name: 'unplugged after streaming: the first wait each time',
      scenario: 'unplugAfter=30',
      ends: 3,
      expected: [
        ['unplugged', 10],
        ['unplugged', 10],
        ['unplugged', 10],
      ],
    },
  ];
  for (const { name, scenario, ends, expected } of cases) {
    const supervisor = new ProgramSupervisor(program, {
      env: { ...process.env, IPHONE_SCREEN_SIM_SCENARIO: `${scenario} answerDelay=0` },
      backOff: { firstDelayMs: 10, maxDelayMs: 50 },
    });
    const seen = watch(supervisor);
    supervisor.start();
    const endings = () => seen.filter((event) => Array.isArray(event));
    // The sim looks for a phone for about 5 s before it says none is offered.
    await waitFor(() => endings().length >= ends, `${ends} ends: ${name}`, 120000);
    await supervisor.stop();
    assert.deepEqual(endings().slice(0, ends), expected, name);
    assert.ok(seen.filter((event) => event === 'running').length >= ends, name);
    assert.equal(supervisor.running, false);
  }
});

test('an unknown argument is final: not started again', async () => {
  const supervisor = new ProgramSupervisor(program, { args: ['--bogus'], backOff: { firstDelayMs: 10, maxDelayMs: 50 } });
  const seen = watch(supervisor);
  const final = new Promise((resolve) => supervisor.once('final', resolve));
  supervisor.start();
  const end = await guard(final, 'the final end');
  assert.deepEqual([end.reason, end.kind, end.detail, end.status], ['unknown-argument', 'failed', 'Unknown argument --bogus', 2]);
  assert.deepEqual(seen, ['running', ['unknown-argument', null], 'final']);
  assert.equal(supervisor.starts, 1);
});

test('the server as a command ends with the report of an unknown argument', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'iphone-screen-viewer-final-'));
  try {
    const server = startServerCommand(['--program', program, '--screenshots', folder, '--', '--bogus']);
    const { code } = await guard(server.exited, 'the server');
    assert.equal(code, 2);
    assert.equal(server.output.stderr, 'iphone-screen: Unknown argument --bogus\n');
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
