// Shows iphone-screen's stream live: samples go to a LiveDecoder, decoded
// frames to the Painter, and the page tells the server how far it has got so
// that the server sends no more than it takes. When the program ends, the
// last frame is dimmed under the reason until a new session comes. The
// figures shown, and window.viewer for tests, count what happened.
//
// Parameters: ?behind=0 never drops samples (tests that count every frame);
// ?draw=image or ?draw=own draws only that way.

import { LiveDecoder } from './live_decoder.js';
import { Painter } from './painter.js';
// The program's message types, from the module the Node.js library generates
// from the protocol's description, served as it is by the viewer's server.
import { MessageType } from './protocol.js';

const canvas = document.getElementById('screen');
const glass = document.getElementById('glass');
const reason = document.getElementById('reason');
const status = document.getElementById('status');
const button = document.getElementById('screenshot');
const parameters = new URLSearchParams(location.search);

// A sample given to the decoder this long ago and still not out means the
// decoder is behind.
const behindMs = parameters.get('behind') === '0' ? null : 150;
// Figures kept for the median shown and for measurements.
const kept = 10000;

const stats = {
  received: 0, // samples received
  decoded: 0, // frames out of the decoder
  drawn: 0,
  replaced: 0, // decoded, but a later frame came before the screen refreshed
  skipped: 0, // samples not decoded to stay live
  keyFramesAsked: 0,
  errors: [],
  sessions: [], // { index, width, height, codec } in order
  latencies: [], // ms, from the server reading the message to its frame drawn (frames drawn only)
  pageLatencies: [], // ms, from the page receiving the message to the frame drawn
  decodeTimes: [], // ms, from the page receiving the message to the decoder's output (queue and decode)
  drawTimes: [], // ms, drawing one frame on the canvas
  screenshots: [], // answers, { png, ok }
  program: null, // the latest { state, ... } from the server
  ended: null, // the program's end while it is not running again, { reason, kind, detail, status, ... }
  endings: [], // what the page showed at each of the program's ends: { reason, status, text, dimmed }
  frameSize: null, // [width, height] of the latest frame drawn
  drawing: null, // how frames are drawn: 'image' (drawImage) or 'own' (the page's scaling)
};

function keep(list, value) {
  list.push(value);
  if (list.length > kept) list.shift();
}

function show(text, problem = false) {
  status.textContent = text;
  status.classList.toggle('problem', problem);
}

let socket = null;
const send = (object) => socket?.readyState === WebSocket.OPEN && socket.send(JSON.stringify(object));

const drawnTimes = []; // when frames were drawn, over the last second
const recentLatencies = []; // of the latest 60 frames drawn, for the median shown
const painter = new Painter(canvas, {
  way: ['image', 'own'].includes(parameters.get('draw')) ? parameters.get('draw') : null,
  onDrawn: (arrival, drawMs, width, height) => {
    const now = performance.now();
    stats.drawn += 1;
    stats.drawing = painter.way;
    stats.frameSize = [width, height];
    if (arrival) {
      const latency = performance.timeOrigin + now - arrival.server;
      keep(stats.latencies, latency);
      recentLatencies.push(latency);
      if (recentLatencies.length > 60) recentLatencies.shift();
      keep(stats.pageLatencies, now - arrival.page);
    }
    keep(stats.drawTimes, drawMs);
    drawnTimes.push(now);
  },
  onReplaced: () => {
    stats.replaced += 1;
  },
});

const decoder = new LiveDecoder({
  behindMs,
  onFrame: (frame, arrival) => {
    stats.decoded += 1;
    if (arrival) keep(stats.decodeTimes, arrival.decodedAt - arrival.page);
    painter.show(frame, arrival);
  },
  onWantKeyFrame: () => {
    stats.keyFramesAsked += 1;
    send({ keyframe: true });
  },
  onError: (text) => {
    stats.errors.push(text);
    show(`decoder: ${text}`, true);
  },
});

let session = null;

function onBinary(buffer) {
  if (buffer.byteLength < 9) return;
  const view = new DataView(buffer);
  const type = view.getUint8(0);
  const server = view.getFloat64(1);
  const payload = new Uint8Array(buffer, 9);
  if (type === MessageType.configuration) {
    if (session) decoder.configure(session, payload);
    return;
  }
  if (type !== MessageType.keyFrame && type !== MessageType.deltaFrame) return;
  stats.received += 1;
  send({ received: stats.received });
  decoder.take(type === MessageType.keyFrame, payload, server);
  stats.skipped = decoder.skipped;
}

// The program's state: running (again), or ended and why.
function onProgram(program) {
  stats.program = program;
  if (program.state === 'ended') {
    stats.ended = program;
    decoder.stop();
    painter.clear();
    drawnTimes.length = 0;
    recentLatencies.length = 0;
    showFigures();
    session = null;
    button.disabled = true;
    glass.classList.add('ended');
    const again =
      program.restartInMs === null ? '' : `Starting iphone-screen again in ${Math.round(program.restartInMs / 1000)} s…`;
    reason.textContent = `${program.detail}\n${again}`;
    show(program.kind ? `${program.kind}: ${program.detail}` : program.detail, true);
    stats.endings.push({
      reason: program.reason,
      status: status.textContent,
      text: reason.textContent,
      dimmed: glass.classList.contains('ended'),
      button: button.disabled ? 'disabled' : 'enabled',
    });
  } else if (program.state === 'running' && stats.ended) {
    reason.textContent = `${stats.ended.detail}\nLooking for the iPhone…`;
    show('iphone-screen started again: looking for the iPhone…');
  }
}

function onText(text) {
  const message = JSON.parse(text);
  if (message.session) {
    session = message.session;
    stats.sessions.push(session);
    stats.ended = null;
    glass.classList.remove('ended');
    button.disabled = false;
    show('live');
    document.getElementById('size').textContent = `${session.width}×${session.height}`;
  } else if (message.program) {
    onProgram(message.program);
  } else if ('png' in message) {
    stats.screenshots.push(message);
    button.disabled = stats.ended !== null;
    if (message.busy) show(message.error, true);
    else if (message.ok) show(`saved ${message.png}`);
    else show(`could not save ${message.png}${message.error ? `: ${message.error}` : ''}`, true);
  }
}

// Frames drawn in the last second, and the median latency of the latest
// frames, shown twice a second and at once when the program ends.
function showFigures() {
  const now = performance.now();
  while (drawnTimes.length && drawnTimes[0] < now - 1000) drawnTimes.shift();
  document.getElementById('fps').textContent = String(drawnTimes.length);
  const recent = [...recentLatencies].sort((a, b) => a - b);
  document.getElementById('latency').textContent = recent.length ? recent[recent.length >> 1].toFixed(1) : '–';
}
setInterval(showFigures, 500);

function connect() {
  if (!('VideoDecoder' in window)) {
    show('This browser has no WebCodecs VideoDecoder.', true);
    return;
  }
  socket = new WebSocket(`ws://${location.host}/stream`);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => show('connected');
  socket.onmessage = (event) => {
    try {
      if (typeof event.data === 'string') onText(event.data);
      else onBinary(event.data);
    } catch (error) {
      stats.errors.push(String(error));
    }
  };
  // The server closes a page's connection when it stops, and when the page
  // stopped reading (a connection that holds too much, or answers no ping
  // for 10 s): either way a reload connects again once the viewer is there.
  socket.onclose = () => {
    button.disabled = true;
    decoder.stop();
    glass.classList.add('ended');
    reason.textContent = `${stats.ended ? `${stats.ended.detail}\n` : ''}Disconnected from the viewer: reload to connect again.`;
    show('disconnected: the viewer has stopped, or this page fell too far behind', true);
  };
  button.onclick = () => {
    button.disabled = true;
    show('saving a screenshot…');
    send({ screenshot: true });
  };
}

window.viewer = { stats, canvas, painter };
connect();
