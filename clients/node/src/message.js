// What the program's messages are to a parent: each message with the time it
// was read, and the encoder session it belongs to.

import { annexB } from './avc.js';
import { MessageType, sampleTypes } from './protocol.js';

export { MessageType };

const typeNames = new Map(Object.entries(MessageType).map(([name, code]) => [code, name]));

// One encoder session: opened by a size message, ready for a decoder once its
// configuration record has come.
export class Session {
  constructor(index, width, height) {
    this.index = index;
    this.width = width;
    this.height = height;
    this.configuration = null;
    this.codec = null;
    this.lengthSize = 4;
  }

  // What VideoDecoder.configure() takes as it is; null until a record that
  // can be read has come, so that a decoder is never configured with half of
  // one.
  get decoderConfig() {
    if (this.codec === null) return null;
    return { codec: this.codec, description: this.configuration, codedWidth: this.width, codedHeight: this.height };
  }
}

export class Message {
  constructor(type, payload, time, session) {
    this.type = type;
    this.name = typeNames.get(type) ?? 'unknown';
    this.payload = payload;
    this.time = time; // performance.now() (ms) when the bytes that completed it were read
    this.session = session;
  }

  get isSample() {
    return sampleTypes.has(this.type);
  }

  get isKey() {
    return this.type === MessageType.keyFrame;
  }

  // A sample as an Annex-B byte stream; a key frame brings its session's
  // parameter sets along, so a file of these from the first key frame on
  // (across rotations too) is a stream that `.h264` readers decode.
  annexB() {
    if (!this.isSample) throw new TypeError(`a ${this.name} message is not a sample`);
    const configuration = this.isKey ? this.session?.configuration ?? undefined : undefined;
    return annexB(this.payload, this.session?.lengthSize ?? 4, configuration);
  }
}
