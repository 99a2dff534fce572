// The device live: the state stream of /api/status/ws (binary State messages, decoded by
// stream.js) draws both displays and keeps the timer's snapshot and the device's clock for the
// timer buttons.
const live = { deviceTime: 0, deviceTimeAt: 0, snapshot: null, snapshotAt: 0, frames: 0 };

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

// The time a snapshot counts from: the device takes one when a run starts, pauses or changes, and
// then counts on by itself; so does the page, from the snapshot's own timestamp.
function timerLine(snapshot, now) {
  const inner = snapshot && snapshot.snapshot;
  if (!inner) return null;
  if (inner.type === "NOT_STARTED") return "stopped";
  const left = inner.type === "INTERVAL" ? inner.current_interval_time_left_ms : inner.time_left_ms;
  const type = inner.type.toLowerCase();
  if (left === undefined) return type + (inner.is_paused ? ", paused" : ", running");
  const since = inner.is_paused ? 0 : Math.max(0, now - (snapshot.snapshot_timestamp_ms || now));
  const remaining = left - since;
  if (remaining <= 0) return type + (inner.type === "INTERVAL" ? ", phase ended" : ", ended");
  return type + (inner.is_paused ? ", paused" : ", running") + ", " + Math.ceil(remaining / 1000) + " s left";
}

// The device's clock when the stream gives it; before that, the page's own from the moment the
// snapshot arrived (taken as the snapshot's own moment).
function timerNow() {
  if (live.deviceTime) return deviceNow();
  const stamp = (live.snapshot && live.snapshot.snapshot_timestamp_ms) || 0;
  return stamp + (Date.now() - live.snapshotAt);
}

function renderTimer() {
  const line = timerLine(live.snapshot, timerNow());
  if (line !== null) document.getElementById("timer-state").textContent = line;
}

function showTimer(snapshot) {
  live.snapshot = snapshot;
  live.snapshotAt = Date.now();
  renderTimer();
}

setInterval(renderTimer, 250);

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
