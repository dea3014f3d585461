// Shows iphone-screen's stream: each sample goes to WebCodecs' VideoDecoder
// and each decoded frame is drawn on the canvas. The figures shown, and
// window.viewer for tests, count what happened.

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', { alpha: false, willReadFrequently: false });
const status = document.getElementById('status');
const button = document.getElementById('screenshot');

// A decoder this far behind (samples waiting) skips to the next key frame, so
// that the view stays live rather than late; ?behind=0 never skips (tests
// that count every frame).
const behindParameter = new URLSearchParams(location.search).get('behind');
const behindSamples = behindParameter === null ? 30 : Number(behindParameter);
// Latencies kept for the median shown and for measurements.
const keptLatencies = 10000;

const stats = {
  received: 0, // samples received
  decoded: 0, // frames out of the decoder
  drawn: 0,
  replaced: 0, // decoded, but a later frame came before the screen refreshed
  skipped: 0, // samples not decoded to catch up
  errors: [],
  sessions: [], // { index, width, height, codec } in order
  latencies: [], // ms, from the server reading the message to its frame drawn (frames drawn only)
  pageLatencies: [], // ms, from the page receiving the message to the frame drawn
  decodeTimes: [], // ms, from the page receiving the message to the decoder's output (queue and decode)
  drawTimes: [], // ms, drawing one frame on the canvas
  screenshots: [], // answers, { png, ok }
  ended: null,
  frameSize: null, // [width, height] of the latest frame drawn
};

let decoder = null;
let skipping = false;
let nextTimestamp = 0;
const arrivals = new Map(); // chunk timestamp -> { server, page } times

function show(text, problem = false) {
  status.textContent = text;
  status.classList.toggle('problem', problem);
}

function keep(list, value) {
  list.push(value);
  if (list.length > keptLatencies) list.shift();
}

// Decoded frames wait here for the next display refresh, where only the
// latest is drawn: drawing costs more than decoding without a GPU, and a
// screen shows no more frames than it refreshes anyway. Replaced frames were
// decoded, only not drawn.
let waiting = null; // { frame, arrival, decodedAt }

function decoded(frame) {
  const decodedAt = performance.now();
  stats.decoded += 1;
  const arrival = arrivals.get(frame.timestamp);
  arrivals.delete(frame.timestamp);
  if (arrival) keep(stats.decodeTimes, decodedAt - arrival.page);
  if (waiting) {
    waiting.frame.close();
    stats.replaced += 1;
  } else {
    requestAnimationFrame(draw);
  }
  waiting = { frame, arrival, decodedAt };
}

function draw() {
  if (!waiting) return;
  const { frame, arrival } = waiting;
  waiting = null;
  const start = performance.now();
  fit(frame.displayWidth, frame.displayHeight);
  context.drawImage(frame, 0, 0, canvas.width, canvas.height);
  frame.close();
  stats.drawn += 1;
  const now = performance.now();
  if (arrival) {
    keep(stats.latencies, performance.timeOrigin + now - arrival.server);
    keep(stats.pageLatencies, now - arrival.page);
  }
  keep(stats.drawTimes, now - start);
  drawnTimes.push(now);
}

// The canvas holds as many pixels as it shows on screen, not the phone's
// 3 million: scaling while drawing costs little, and every pixel fewer is
// one the browser need not composite, which in software is most of the cost.
let frameSize = null;
function fit(width, height) {
  const box = { width: Math.max(1, window.innerWidth - 32), height: Math.max(1, window.innerHeight - 110) };
  const key = `${width}x${height} in ${box.width}x${box.height}`;
  if (frameSize?.key === key) return;
  const scale = Math.min(1, box.width / width, box.height / height);
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(width * scale * ratio));
  canvas.height = Math.max(1, Math.round(height * scale * ratio));
  canvas.style.width = `${Math.round(width * scale)}px`;
  canvas.style.height = `${Math.round(height * scale)}px`;
  frameSize = { key, width, height };
  stats.frameSize = [width, height];
}

function newDecoder() {
  return new VideoDecoder({
    output: decoded,
    error: (error) => {
      stats.errors.push(String(error));
      show(`decoder: ${error}`, true);
      // A closed decoder takes nothing: the next key frame starts a new one.
      decoder = null;
      arrivals.clear();
    },
  });
}

let configuration = null; // the current session's, for VideoDecoder.configure()

function configure(session, record) {
  configuration = { codec: session.codec, description: record, optimizeForLatency: true };
  decoder ??= newDecoder();
  // Queued behind the samples of the session before, which still decode.
  decoder.configure(configuration);
  skipping = false;
}

let session = null;

function onBinary(buffer) {
  const view = new DataView(buffer);
  const type = view.getUint8(0);
  const server = view.getFloat64(1);
  const payload = new Uint8Array(buffer, 9);
  if (type === 1) {
    if (session) configure(session, payload);
    return;
  }
  if (type !== 2 && type !== 3) return;
  stats.received += 1;
  const key = type === 2;
  if (!configuration) return;
  if (!decoder) {
    if (!key) {
      stats.skipped += 1;
      return;
    }
    decoder = newDecoder();
    decoder.configure(configuration);
  }
  if (key) skipping = false;
  else if (!skipping && behindSamples > 0 && decoder.decodeQueueSize > behindSamples) skipping = true;
  if (skipping) {
    stats.skipped += 1;
    return;
  }
  const timestamp = nextTimestamp++;
  arrivals.set(timestamp, { server, page: performance.now() });
  decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp, data: payload }));
}

function onText(text) {
  const message = JSON.parse(text);
  if (message.session) {
    session = message.session;
    stats.sessions.push(session);
    document.getElementById('size').textContent = `${session.width}×${session.height}`;
  } else if ('png' in message) {
    stats.screenshots.push(message);
    button.disabled = false;
    show(message.ok ? `saved ${message.png}` : `could not save ${message.png}${message.error ? `: ${message.error}` : ''}`, !message.ok);
  } else if (message.ended) {
    stats.ended = message.ended;
    const { kind, detail, status: exitStatus } = message.ended;
    show(kind ? `${kind}: ${detail}` : `iphone-screen ended (status ${exitStatus})`, Boolean(kind));
  }
}

// Frames drawn in the last second, and the median latency, shown twice a second.
const drawnTimes = [];
setInterval(() => {
  const now = performance.now();
  while (drawnTimes.length && drawnTimes[0] < now - 1000) drawnTimes.shift();
  document.getElementById('fps').textContent = String(drawnTimes.length);
  const recent = stats.latencies.slice(-60).sort((a, b) => a - b);
  if (recent.length) document.getElementById('latency').textContent = recent[recent.length >> 1].toFixed(1);
}, 500);

function connect() {
  if (!('VideoDecoder' in window)) {
    show('This browser has no WebCodecs VideoDecoder.', true);
    return;
  }
  const socket = new WebSocket(`ws://${location.host}/stream`);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => {
    show('connected');
    button.disabled = false;
  };
  socket.onmessage = (event) => (typeof event.data === 'string' ? onText(event.data) : onBinary(event.data));
  socket.onclose = () => {
    button.disabled = true;
    if (!stats.ended) show('disconnected', true);
  };
  button.onclick = () => {
    button.disabled = true;
    socket.send(JSON.stringify({ screenshot: true }));
  };
}

window.viewer = { stats, canvas };
connect();
