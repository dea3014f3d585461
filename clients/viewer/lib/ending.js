// Why the program ended, in the words the page shows and the server logs.

// The reason of an ending: the library's own when it gives one, else told
// from the report's kind and detail the way the library tells it.
export function reasonOf(error) {
  if (!error) return 'ended';
  if (typeof error.reason === 'string') return error.reason;
  const { kind, detail = '' } = error;
  if (kind === 'camera') return 'camera-denied';
  if (kind === 'no-iphone') return detail === 'The iPhone was unplugged.' ? 'unplugged' : 'not-offered';
  if (kind === 'failed') {
    if (detail.startsWith('Unknown argument ')) return 'unknown-argument';
    if (detail === "The H.264 encoder didn't start.") return 'encoder-failed';
    return 'open-failed';
  }
  return 'ended';
}

// Endings that starting the program again would only repeat.
export function isFinal(reason) {
  return reason === 'unknown-argument';
}

// The program's end as the pages get it: its report when it gave one, or how
// it ended.
export function describeEnd(result, error) {
  const reason = reasonOf(error);
  const detail =
    error?.detail ??
    (result.signal ? `iphone-screen was ended by ${result.signal}` : `iphone-screen ended (status ${result.status})`);
  return { reason, kind: error?.kind ?? null, detail, status: result.status ?? null, signal: result.signal ?? null };
}
