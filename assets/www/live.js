// The device live: the state stream of /api/status/ws (binary State messages, decoded by
// stream.js) draws both displays and keeps the timer's snapshot and the device's clock for the
// timer buttons.
const live = { deviceTime: 0, deviceTimeAt: 0, snapshot: null, frames: 0 };

// The device's clock in milliseconds, moved on by the page's own clock since the last message.
function deviceNow() {
  return live.deviceTime ? live.deviceTime + (Date.now() - live.deviceTimeAt) : 0;
}

function drawFrame(frame) {
  const canvas = document.getElementById(frame.screen === STREAM_SCREEN.front ? "front" : "back");
  if (paintFrame(canvas, frame)) live.frames++;
}

// A ZLB.Util.Json: compression (0 plain, 1 gzip) and the text's bytes.
async function readJson(bytes) {
  let compression = 0, data = new Uint8Array(0);
  new Wire(bytes).fields((field, type, value) => {
    if (type === 0 && field === 1) compression = value;
    else if (type === 2 && field === 2) data = value;
  });
  if (compression === 1) {
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream("gzip"));
    data = new Uint8Array(await new Response(stream).arrayBuffer());
  }
  return JSON.parse(new TextDecoder().decode(data));
}

function showTimer(snapshot) {
  live.snapshot = snapshot;
  const inner = snapshot && snapshot.snapshot;
  const cell = document.getElementById("timer-state");
  if (!inner) return;
  if (inner.type === "NOT_STARTED") cell.textContent = "stopped";
  else cell.textContent = inner.type.toLowerCase() + (inner.is_paused ? ", paused" : ", running") +
    (inner.time_left_ms !== undefined ? ", " + Math.round(inner.time_left_ms / 1000) + " s left" : "");
}

async function showState(bytes, status) {
  const state = readState(bytes);
  if (state.error) status.textContent = "refused by the device: " + state.error.cause;
  if (state.timestamp) { live.deviceTime = state.timestamp; live.deviceTimeAt = Date.now(); }
  for (const update of state.updates) {
    if (update.kind === STREAM_KIND.frame) drawFrame(readFrame(update.bytes));
    else if (update.kind === STREAM_KIND.timer) {
      let json = null;
      new Wire(update.bytes).fields((field, type, value) => { if (field === 1 && type === 2) json = value; });
      if (json) showTimer(await readJson(json));
    }
  }
}

function connectStream() {
  const status = document.getElementById("stream");
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(scheme + "//" + location.host + STREAM_PATH);
  socket.binaryType = "arraybuffer";
  let queue = Promise.resolve();
  socket.onopen = () => { status.textContent = "live"; socket.send(JSON.stringify({ enable: true })); };
  socket.onmessage = (event) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    const bytes = new Uint8Array(event.data);
    // In order: a timer text may need a moment to unpack.
    queue = queue.then(() => showState(bytes, status)).catch((e) => { status.textContent = "bad message: " + e.message; });
  };
  socket.onclose = () => {
    // A refusal (the device serves a few streams at a time) stays in view.
    const refused = status.textContent.startsWith("refused");
    status.textContent = (refused ? status.textContent + "; " : "") + "disconnected, trying again";
    setTimeout(connectStream, 3000);
  };
}

connectStream();
