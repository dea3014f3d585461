// What the server sends a page over its WebSocket.
//
// Binary messages: a type byte (the program's own: its configuration, key
// frame and delta frame types, MessageType in the library), the time the server read the program's message
// (performance.timeOrigin + performance.now(), milliseconds, a big-endian
// float64), then the program's payload.
//
// Text messages are JSON objects:
//   {"session":{index,width,height,codec}}      before its configuration
//   {"program":{"state":"running"}}              the program has (re)started
//   {"program":{"state":"ended",reason,kind,detail,status,signal,restartInMs}}
//   {"png":NAME,"ok":BOOL[,"error":TEXT][,"busy":true]}
//
// What a page sends (text only, JSON, at most `maxPageMessage` bytes):
//   {"received":N}   samples received so far (its pace, for the server)
//   {"keyframe":true} it dropped samples and needs a key frame to go on
//   {"screenshot":true}

import { performance } from 'node:perf_hooks';

export const maxPageMessage = 4096;

export function binary(message) {
  const head = Buffer.allocUnsafe(9);
  head.writeUInt8(message.type, 0);
  head.writeDoubleBE(performance.timeOrigin + message.time, 1);
  return Buffer.concat([head, message.payload]);
}

// A page's message as an object, or null when it is not one of ours.
export function parsePageMessage(data, isBinary) {
  if (isBinary) return null;
  try {
    const value = JSON.parse(data.toString('utf8'));
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
