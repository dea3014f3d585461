// One encoder session's file: fragmented MP4 written by mediabunny (the
// index first, then a fragment from each key frame on), handed to the
// recording's writer process as it comes. Each fragment is marked complete
// to the writer once all its bytes are on their way, so that a file that is
// never finished (the parent killed, the disk full) is cut back to the end
// of a fragment, and plays to its last sample without an error.

import { backlogCost, timescale } from './recording_rules.js';

let mediabunny = null;
function loadMediabunny() {
  mediabunny ??= import('mediabunny').catch((error) => {
    mediabunny = null;
    throw new Error(`recording needs the package mediabunny, a dependency of this library (npm install mediabunny): ${error.message}`);
  });
  return mediabunny;
}

// A box's header: its size in 32 bits, or in 64 past them.
const boxHead = (size) => (size + 8 >= 2 ** 32 ? 16 : 8);

export class Mp4File {
  #output = null;
  #source = null;
  #decoderConfig;
  #writer;
  #ended; // the writer's end of this file
  #onSamplesWritten;
  #first = true;
  #sent = 0; // bytes of the file handed to the writer
  #unfragmented = 0; // bytes of samples added since the latest fragment began
  #unfragmentedCost = 0; // what those samples count against the backlog (backlogCost)
  #fragments = []; // { end, cost, marked }: fragments not yet known to be on disk
  #lastEnd = null; // where the latest fragment ends

  // `session`: its configuration record, codec string and size. hooks:
  // onSamplesWritten(cost), samples that count that much against the
  // recording's backlog (backlogCost) are on disk;
  // onError(error), the writer could not write the file.
  static async create(path, session, writer, hooks) {
    const { Output, Mp4OutputFormat, StreamTarget, EncodedVideoPacketSource } = await loadMediabunny();
    const file = new Mp4File(session, writer, path, hooks);
    const target = new StreamTarget(new WritableStream({ write: (chunk) => file.#send(chunk) }));
    file.#output = new Output({
      format: new Mp4OutputFormat({
        fastStart: 'fragmented',
        // Every key frame begins a fragment: the recording asks for one
        // when a fragment is long enough (recording_rules.js).
        minimumFragmentDuration: 0,
        onMoof: (data, position) => file.#fragmentBegins(position, data.byteLength),
      }),
      target,
    });
    file.#source = new EncodedVideoPacketSource('avc');
    // A track in ticks of the recording's timescale: the samples' times are
    // whole ticks, and stay so in the file.
    file.#output.addVideoTrack(file.#source, { frameRate: timescale });
    await file.#output.start();
    return file;
  }

  constructor(session, writer, path, { onSamplesWritten = () => {}, onError = () => {} } = {}) {
    this.#decoderConfig = {
      codec: session.codec,
      codedWidth: session.width,
      codedHeight: session.height,
      description: session.configuration,
    };
    this.#writer = writer;
    this.#onSamplesWritten = onSamplesWritten;
    this.#ended = writer.open(path, { onWritten: (bytes) => this.#written(bytes), onError });
  }

  // A sample at `tick` lasting `duration` ticks.
  async add(payload, key, tick, duration) {
    const { EncodedPacket } = await loadMediabunny();
    const packet = new EncodedPacket(payload, key ? 'key' : 'delta', tick / timescale, duration / timescale);
    const meta = this.#first ? { decoderConfig: this.#decoderConfig } : undefined;
    this.#first = false;
    await this.#source.add(packet, meta);
    // Counted once added: a fragment that begins as a sample is added holds
    // the samples before it.
    this.#unfragmented += payload.length;
    this.#unfragmentedCost += backlogCost(payload);
  }

  // Writes the last fragment and the fragments' index; resolves once the
  // file is whole on disk, rejects if it was cut instead.
  async finish() {
    this.#source.close();
    await this.#output.finalize();
    this.#writer.finish();
    const end = await this.#ended;
    if (!end.finished) throw new Error('the file was cut before it was finished');
    this.#released(Infinity);
  }

  // After an error: the file is cut back to its last complete fragment (and
  // removed if it has none). Resolves with { cut, removed }.
  async abandon() {
    await this.#output?.cancel().catch(() => {});
    this.#writer.abandon();
    return this.#ended;
  }

  #send(chunk) {
    if (chunk.position !== this.#sent) {
      throw new Error(`mediabunny wrote at ${chunk.position} in a fragmented file of ${this.#sent} bytes`);
    }
    this.#writer.write(Buffer.from(chunk.data.buffer, chunk.data.byteOffset, chunk.data.byteLength));
    this.#sent += chunk.data.byteLength;
    for (const fragment of this.#fragments) {
      if (fragment.marked || fragment.end > this.#sent) continue;
      fragment.marked = true;
      this.#writer.complete(fragment.end);
    }
  }

  // A fragment's moof box is being written at `position`: the fragment
  // holds the samples added since the one before, in the mdat box after it.
  #fragmentBegins(position, moofBytes) {
    if (this.#lastEnd !== null && this.#lastEnd !== position) {
      throw new Error(`a fragment began at ${position}, not where the one before it ends (${this.#lastEnd})`);
    }
    const sampleBytes = this.#unfragmented;
    this.#unfragmented = 0;
    this.#lastEnd = position + moofBytes + boxHead(sampleBytes) + sampleBytes;
    this.#fragments.push({ end: this.#lastEnd, cost: this.#unfragmentedCost, marked: false });
    this.#unfragmentedCost = 0;
  }

  #written(bytes) {
    this.#released(bytes);
  }

  // The samples of the fragments that end by `bytes` are on disk.
  #released(bytes) {
    while (this.#fragments.length > 0 && this.#fragments[0].end <= bytes) {
      this.#onSamplesWritten(this.#fragments.shift().cost);
    }
  }
}
