// Decodes the stream's samples with WebCodecs, live: when the decoder falls
// behind (a sample given to it `behindMs` ago still not out), what it has not
// decoded is dropped and the page asks for a key frame, so it goes on from
// the next one instead of showing a past that grows.

export class LiveDecoder {
  #decoder = null;
  #configuration = null;
  #pending = new Map(); // chunk timestamp -> arrival, in the order given
  #nextTimestamp = 0;
  #waitingForKey = true;
  #behindMs;
  #onFrame;
  #onWantKeyFrame;
  #onError;
  skipped = 0; // samples not decoded to stay live
  resets = 0; // times the decoder fell behind and was emptied

  // onFrame(frame, arrival) with arrival { server, page, decodedAt } times;
  // onWantKeyFrame(); onError(text). behindMs: null never drops (tests that
  // count every frame).
  constructor({ behindMs, onFrame, onWantKeyFrame, onError }) {
    this.#behindMs = behindMs;
    this.#onFrame = onFrame;
    this.#onWantKeyFrame = onWantKeyFrame;
    this.#onError = onError;
  }

  // A session's configuration: its samples follow, from a key frame.
  configure(session, record) {
    this.#configuration = { codec: session.codec, description: record, optimizeForLatency: true };
    this.#waitingForKey = true;
    // Configuring queues behind the samples of the session before, which
    // still decode.
    this.#decoder ??= this.#newDecoder();
    try {
      this.#decoder.configure(this.#configuration);
    } catch (error) {
      // A configuration no decoder takes: nothing of this session is shown.
      this.#configuration = null;
      this.#onError(String(error));
    }
  }

  // One sample; `server` is the time the server read it.
  take(isKey, data, server) {
    const page = performance.now();
    if (!this.#configuration) return;
    if (!this.#decoder) this.#decoder = this.#newDecoder(this.#configuration);
    if (isKey) this.#waitingForKey = false;
    else if (!this.#waitingForKey && this.#isBehind(page)) this.#dropQueue();
    if (this.#waitingForKey) {
      this.skipped += 1;
      return;
    }
    const timestamp = this.#nextTimestamp++;
    this.#pending.set(timestamp, { server, page });
    this.#decoder.decode(new EncodedVideoChunk({ type: isKey ? 'key' : 'delta', timestamp, data }));
  }

  // The program has ended: nothing of its stream is shown any more.
  stop() {
    if (this.#decoder?.state === 'configured') this.#decoder.reset();
    this.#pending.clear();
    this.#configuration = null;
    this.#waitingForKey = true;
  }

  #isBehind(now) {
    if (this.#behindMs === null) return false;
    const oldest = this.#pending.values().next();
    return !oldest.done && now - oldest.value.page > this.#behindMs;
  }

  #dropQueue() {
    this.resets += 1;
    this.skipped += this.#pending.size;
    this.#decoder.reset();
    this.#decoder.configure(this.#configuration);
    this.#pending.clear();
    this.#waitingForKey = true;
    this.#onWantKeyFrame();
  }

  #newDecoder(configuration = null) {
    const decoder = new VideoDecoder({
      output: (frame) => {
        const arrival = this.#pending.get(frame.timestamp);
        this.#pending.delete(frame.timestamp);
        if (arrival) arrival.decodedAt = performance.now();
        this.#onFrame(frame, arrival ?? null);
      },
      error: (error) => {
        this.#onError(String(error));
        // A closed decoder takes nothing: the next key frame starts a new one.
        if (this.#decoder === decoder) this.#decoder = null;
        this.#pending.clear();
        this.#waitingForKey = true;
        this.#onWantKeyFrame();
      },
    });
    if (configuration) decoder.configure(configuration);
    return decoder;
  }
}
