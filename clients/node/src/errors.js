// How a screen ends, told apart by `reason` so that a parent need not read
// the program's English.

// The program's report (kind and detail) says which of these it is.
const unplugDetail = 'The iPhone was unplugged.';
const encoderDetail = "The H.264 encoder didn't start.";

// The reason of a report {"error":KIND,"detail":DETAIL}. A kind this library
// does not know (a newer program) is an end it cannot explain.
export function reasonOfReport(kind, detail) {
  if (kind === 'camera') return 'camera-denied';
  if (kind === 'no-iphone') return detail === unplugDetail ? 'unplugged' : 'not-offered';
  if (kind === 'failed') {
    if (detail.startsWith('Unknown argument ')) return 'unknown-argument';
    if (detail === encoderDetail) return 'encoder-failed';
    return 'open-failed';
  }
  return 'ended';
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
  constructor(kind, detail, status, signal = null, reason = kind ? reasonOfReport(kind, detail) : 'ended') {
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
