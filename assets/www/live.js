// The device live: the state stream of /api/status/ws (binary State messages) draws both
// displays and keeps the timer's snapshot and the device's clock for the timer buttons.
const live = { deviceTime: 0, deviceTimeAt: 0, snapshot: null, frames: 0 };

// The device's clock in milliseconds, moved on by the page's own clock since the last message.
function deviceNow() {
  return live.deviceTime ? live.deviceTime + (Date.now() - live.deviceTimeAt) : 0;
}

// A reader of the protocol-buffer wire format, enough for the stream's messages.
class Wire {
  constructor(bytes) { this.bytes = bytes; this.at = 0; }
  done() { return this.at >= this.bytes.length; }
  varint() {
    let value = 0, scale = 1;
    for (;;) {
      if (this.at >= this.bytes.length) throw new Error("cut varint");
      const b = this.bytes[this.at++];
      value += (b & 0x7f) * scale;
      if (!(b & 0x80)) return value;
      scale *= 128;
      if (scale > 2 ** 63) throw new Error("long varint");
    }
  }
  fixed64() {
    if (this.at + 8 > this.bytes.length) throw new Error("cut fixed64");
    let value = 0;
    for (let i = 7; i >= 0; i--) value = value * 256 + this.bytes[this.at + i];
    this.at += 8;
    return value;
  }
  take(n) {
    if (this.at + n > this.bytes.length) throw new Error("cut field");
    const out = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return out;
  }
  // Calls visit(field, wireType, value) for each field; length-delimited values are byte views.
  fields(visit) {
    while (!this.done()) {
      const key = this.varint();
      const field = Math.floor(key / 8), type = key % 8;
      if (type === 0) visit(field, type, this.varint());
      else if (type === 1) visit(field, type, this.fixed64());
      else if (type === 2) visit(field, type, this.take(this.varint()));
      else if (type === 5) visit(field, type, this.take(4));
      else throw new Error("wire type " + type);
    }
  }
}

// Undoes the block run-length code: a control byte with bit 7 set starts (control & 0x7f)
// literal blocks, otherwise one block follows, repeated control times.
function runLengthDecode(data, blockSize, size) {
  const out = new Uint8Array(size);
  let at = 0, written = 0;
  while (at < data.length) {
    const control = data[at++];
    const count = control & 0x7f;
    if (count === 0) throw new Error("empty run");
    if (control & 0x80) {
      const n = count * blockSize;
      if (at + n > data.length || written + n > size) throw new Error("literal past the end");
      out.set(data.subarray(at, at + n), written);
      at += n; written += n;
    } else {
      if (at + blockSize > data.length || written + count * blockSize > size) throw new Error("run past the end");
      for (let i = 0; i < count; i++) out.set(data.subarray(at, at + blockSize), written + i * blockSize);
      at += blockSize; written += count * blockSize;
    }
  }
  return out;
}

const PIXEL_FORMATS = { 0: { bytes: 3, block: 3 }, 1: { bytes: 1, block: 1 }, 2: { bytes: 0.5, block: 2 } };

function drawFrame(frame) {
  const canvas = document.getElementById(frame.screen === 0 ? "front" : "back");
  const format = PIXEL_FORMATS[frame.pixelFormat];
  if (!canvas || !format || !frame.width || !frame.height || frame.width * frame.height > 65536) return;
  const size = frame.width * frame.height * format.bytes;
  let pixels;
  if (frame.encoding === 0) pixels = frame.data;
  else if (frame.encoding === 1) pixels = runLengthDecode(frame.data, format.block, size);
  else return;
  if (pixels.length < size) return;
  canvas.width = frame.width;
  canvas.height = frame.height;
  const context = canvas.getContext("2d");
  const image = context.createImageData(frame.width, frame.height);
  for (let i = 0; i < frame.width * frame.height; i++) {
    let r, g, b;
    if (frame.pixelFormat === 0) { r = pixels[3 * i]; g = pixels[3 * i + 1]; b = pixels[3 * i + 2]; }
    else if (frame.pixelFormat === 1) { r = g = b = pixels[i]; }
    else { r = g = b = ((i % 2 ? pixels[i >> 1] >> 4 : pixels[i >> 1]) & 0x0f) * 17; }
    image.data.set([r, g, b, 255], 4 * i);
  }
  context.putImageData(image, 0, 0);
  live.frames++;
  canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
}

function readFrame(bytes) {
  const frame = { screen: 0, width: 0, height: 0, encoding: 0, pixelFormat: 0, data: new Uint8Array(0) };
  new Wire(bytes).fields((field, type, value) => {
    if (type === 0 && field === 1) frame.screen = value;
    else if (type === 0 && field === 2) frame.width = value;
    else if (type === 0 && field === 3) frame.height = value;
    else if (type === 0 && field === 4) frame.encoding = value;
    else if (type === 0 && field === 5) frame.pixelFormat = value;
    else if (type === 2 && field === 6) frame.data = value;
  });
  return frame;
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

async function readState(bytes) {
  const updates = [];
  new Wire(bytes).fields((field, type, value) => {
    if (field === 1 && type === 1) { live.deviceTime = value; live.deviceTimeAt = Date.now(); }
    else if (field === 2 && type === 2) updates.push(value);
  });
  for (const update of updates) {
    let frame = null, timer = null;
    new Wire(update).fields((field, type, value) => {
      if (type !== 2) return;
      if (field === 10) frame = value;
      else if (field === 12) timer = value;
    });
    if (frame) drawFrame(readFrame(frame));
    if (timer) {
      let json = null;
      new Wire(timer).fields((field, type, value) => { if (field === 1 && type === 2) json = value; });
      if (json) showTimer(await readJson(json));
    }
  }
}

function connectStream() {
  const status = document.getElementById("stream");
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(scheme + "//" + location.host + "/api/status/ws?x-api-sem-ver=22.0.0");
  socket.binaryType = "arraybuffer";
  let queue = Promise.resolve();
  socket.onopen = () => { status.textContent = "live"; socket.send(JSON.stringify({ enable: true })); };
  socket.onmessage = (event) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    const bytes = new Uint8Array(event.data);
    // In order: a timer text may need a moment to unpack.
    queue = queue.then(() => readState(bytes)).catch((e) => { status.textContent = "bad message: " + e.message; });
  };
  socket.onclose = () => {
    status.textContent = "disconnected, trying again";
    setTimeout(connectStream, 3000);
  };
}

connectStream();
