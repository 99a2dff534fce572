// The device's state stream decoded: the binary State messages of /api/status/ws and the screen
// frames they carry. It touches no document: the device's page (live.js) and the simulator's
// panel load this same file, and tests run it in node.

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

// The stream's resource, with the API version these pages speak.
const STREAM_PATH = "/api/status/ws?x-api-sem-ver=22.0.0";
// The kinds of update (the tags of the StateUpdate's one field) that the pages read.
const STREAM_KIND = { frame: 10, timer: 12 };
const STREAM_SCREEN = { front: 0, back: 1 };
// RGB888 (the graphics library's: bytes blue, green, red), L8 and L4 (two pixels a byte, the
// first in the low nibble).
const PIXEL_FORMATS = { 0: { bytes: 3, block: 3 }, 1: { bytes: 1, block: 1 }, 2: { bytes: 0.5, block: 2 } };
const STREAM_ERROR_CAUSES = { 0: "RESOURCE_LIMIT" };
const STREAM_ERROR_SEVERITIES = { 0: "FATAL", 1: "ERROR", 2: "WARNING" };

// A State message: its time (0 when absent), its updates as { kind, bytes } in order, and its
// error ({ cause, severity } by name, or null).
function readState(bytes) {
  const state = { timestamp: 0, updates: [], error: null };
  new Wire(bytes).fields((field, type, value) => {
    if (field === 1 && type === 1) state.timestamp = value;
    else if (field === 2 && type === 2) {
      let kind = 0, inner = null;
      new Wire(value).fields((f, t, v) => { if (t === 2) { kind = f; inner = v; } });
      if (inner) state.updates.push({ kind, bytes: inner });
    } else if (field === 3 && type === 2) {
      const error = { cause: STREAM_ERROR_CAUSES[0], severity: STREAM_ERROR_SEVERITIES[0] };
      new Wire(value).fields((f, t, v) => {
        if (t !== 0) return;
        if (f === 1) error.cause = STREAM_ERROR_CAUSES[v] || String(v);
        else if (f === 2) error.severity = STREAM_ERROR_SEVERITIES[v] || String(v);
      });
      state.error = error;
    }
  });
  return state;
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

// The frame as RGBA bytes, four a pixel, row by row: { width, height, rgba }. Null for a frame
// that cannot be shown (an unknown pixel format or encoding, no size, too large, too few bytes);
// a run-length code that does not add up throws.
function frameImage(frame) {
  const format = PIXEL_FORMATS[frame.pixelFormat];
  if (!format || !frame.width || !frame.height || frame.width * frame.height > 65536) return null;
  const count = frame.width * frame.height;
  const size = Math.ceil(count * format.bytes);
  let pixels;
  if (frame.encoding === 0) pixels = frame.data;
  else if (frame.encoding === 1) pixels = runLengthDecode(frame.data, format.block, size);
  else return null;
  if (pixels.length < size) return null;
  const rgba = new Uint8ClampedArray(count * 4);
  for (let i = 0; i < count; i++) {
    let r, g, b;
    if (frame.pixelFormat === 0) { b = pixels[3 * i]; g = pixels[3 * i + 1]; r = pixels[3 * i + 2]; }
    else if (frame.pixelFormat === 1) { r = g = b = pixels[i]; }
    else { r = g = b = ((i % 2 ? pixels[i >> 1] >> 4 : pixels[i >> 1]) & 0x0f) * 17; }
    rgba[4 * i] = r; rgba[4 * i + 1] = g; rgba[4 * i + 2] = b; rgba[4 * i + 3] = 255;
  }
  return { width: frame.width, height: frame.height, rgba };
}

// Draws the frame on a canvas (resized to the frame) and counts it in the canvas's
// data-frames. False when the frame cannot be shown.
function paintFrame(canvas, frame) {
  const image = frameImage(frame);
  if (!canvas || !image) return false;
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext("2d");
  const data = context.createImageData(image.width, image.height);
  data.data.set(image.rgba);
  context.putImageData(data, 0, 0);
  canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
  return true;
}

if (typeof module === "object") {
  module.exports = { STREAM_PATH, Wire, runLengthDecode, readState, readFrame, frameImage, paintFrame,
    STREAM_KIND, STREAM_SCREEN };
}
