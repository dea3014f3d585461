// What a decoder or a file needs from an encoder session: the WebCodecs codec
// string, and Annex-B byte streams for tools that read `.h264`.

const startCode = Buffer.from([0, 0, 0, 1]);

function hex(byte) {
  return byte.toString(16).padStart(2, '0');
}

// `avc1.PPCCLL`: profile, constraint flags and level, bytes 1 to 3 of the
// AVC decoder configuration record.
export function codecString(configuration) {
  if (configuration.length < 4 || configuration[0] !== 1) {
    throw new RangeError('not an AVC decoder configuration record');
  }
  return `avc1.${hex(configuration[1])}${hex(configuration[2])}${hex(configuration[3])}`;
}

// The record's sequence and picture parameter sets, and the size of the NAL
// unit lengths in samples.
export function parameterSets(configuration) {
  const record = Buffer.from(configuration.buffer, configuration.byteOffset, configuration.length);
  const fail = () => {
    throw new RangeError('AVC decoder configuration record cut short');
  };
  if (record.length < 6 || record[0] !== 1) fail();
  const lengthSize = (record[4] & 0x03) + 1;
  const units = [];
  let at = 5;
  for (const countMask of [0x1f, 0xff]) {
    if (at >= record.length) fail();
    const count = record[at++] & countMask;
    for (let i = 0; i < count; ++i) {
      if (at + 2 > record.length) fail();
      const size = record.readUInt16BE(at);
      at += 2;
      if (at + size > record.length) fail();
      units.push(record.subarray(at, at + size));
      at += size;
    }
  }
  return { lengthSize, units };
}

// A sample (NAL units each after a big-endian length of `lengthSize` bytes)
// as an Annex-B byte stream; with `configuration`, its parameter sets come
// first, so that a key frame written this way starts a decodable stream.
export function annexB(sample, lengthSize = 4, configuration = undefined) {
  const data = Buffer.from(sample.buffer, sample.byteOffset, sample.length);
  const parts = [];
  if (configuration) {
    for (const unit of parameterSets(configuration).units) parts.push(startCode, unit);
  }
  let at = 0;
  while (at < data.length) {
    if (at + lengthSize > data.length) throw new RangeError('NAL unit length cut short');
    const size = data.readUIntBE(at, lengthSize);
    at += lengthSize;
    if (at + size > data.length) throw new RangeError('NAL unit cut short');
    parts.push(startCode, data.subarray(at, at + size));
    at += size;
  }
  return Buffer.concat(parts);
}
