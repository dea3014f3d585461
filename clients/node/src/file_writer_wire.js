// What a recording says to its writer process (file_writer_process.js), on
// the process's standard input: frames of an operation byte, a 4-byte
// big-endian length and the payload. The process answers with one JSON line
// per event on its standard output.

export const Op = Object.freeze({
  // Begins a file; the payload is its path (UTF-8).
  open: 1,
  // The next bytes of the file.
  data: 2,
  // The file holds complete fragments up to this offset (decimal digits):
  // where it is cut back to if it is never finished.
  complete: 3,
  // The file is whole: close it.
  finish: 4,
  // The recording failed: cut the file back to its last complete fragment.
  abandon: 5,
});

export function frame(op, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(5);
  head[0] = op;
  head.writeUInt32BE(payload.length, 1);
  return payload.length === 0 ? head : Buffer.concat([head, payload]);
}
