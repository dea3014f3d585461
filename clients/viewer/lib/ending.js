// Why the program ended, in the words the page shows and the server logs.

import { reasons } from 'iphone-screen';

// The reason of an ending: the library's, which it takes from the protocol's
// table of reports; an end with no error is a clean one.
export function reasonOf(error) {
  return error?.reason ?? 'ended';
}

// Endings that starting the program again would only repeat.
const finalReasons = new Set(['unknown-argument']);
for (const reason of finalReasons) {
  if (!reasons.includes(reason)) throw new Error(`the protocol has no reason ${reason}`);
}

export function isFinal(reason) {
  return finalReasons.has(reason);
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
