// How a screen ends, told apart by `reason` so that a parent need not read
// the program's English.

import { reportRules, unknownKindReason } from './protocol.js';

// The reason of a report {"error":KIND,"detail":DETAIL}: the first rule of the
// protocol's table that matches. A kind no rule has (a newer program) is an
// end this library cannot explain.
export function reasonOfReport(kind, detail) {
  for (const rule of reportRules) {
    if (rule.kind !== kind) continue;
    if (rule.detail !== undefined && rule.detail !== detail) continue;
    if (rule.detailStartsWith !== undefined && !detail.startsWith(rule.detailStartsWith)) continue;
    return rule.reason;
  }
  return unknownKindReason;
}

// Every way a screen ends, as an error: what a screenshot still waiting at a
// clean end is rejected with (reason null), and the base of ProgramError.
export class ScreenEnded extends Error {
  constructor(message, { reason = null, kind = null, detail = message, status = null, signal = null } = {}) {
    super(message);
    this.name = 'ScreenEnded';
    this.reason = reason;
    this.kind = kind;
    this.detail = detail;
    this.status = status;
    this.signal = signal;
  }
}

// The program's error report ({"error":KIND,"detail":DETAIL} then status 2),
// or an end it did not explain (a crash, a signal, a broken stream, a program
// that would not start), with `kind` null then.
export class ProgramError extends ScreenEnded {
  constructor(kind, detail, status, signal = null, reason = kind ? reasonOfReport(kind, detail) : unknownKindReason) {
    super(kind ? `iphone-screen: ${kind}: ${detail}` : `iphone-screen: ${detail}`, { reason, kind, detail, status, signal });
    this.name = 'ProgramError';
  }
}

// The report line on standard error, or null when what is there is not one.
export function parseReport(text) {
  const line = text.split('\n', 1)[0];
  try {
    const report = JSON.parse(line);
    if (report && typeof report.error === 'string' && typeof report.detail === 'string') return report;
  } catch {
    // Not a report: the caller describes the end instead.
  }
  return null;
}
