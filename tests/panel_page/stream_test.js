// The state stream's decoder that the device's web UI and the panel share (assets/www/stream.js),
// and the panel's streamed view (panel_stream.js) on a stand-in for the document, the panel's API
// and the device's WebSocket.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const streamFile = path.join(process.env.WEB_UI_DIR, "stream.js");
const { runLengthDecode, readState, readFrame, frameImage } = require(streamFile);

// A small protobuf writer, enough to build State messages the way the device encodes them.
const varint = (n) => {
  const out = [];
  while (n >= 128) { out.push((n % 128) | 128); n = Math.floor(n / 128); }
  out.push(n);
  return out;
};
const num = (field, n) => [...varint(field * 8), ...varint(n)];
const bytes = (field, data) => [...varint(field * 8 + 2), ...varint(data.length), ...data];
const fixed64 = (field, n) => {
  const out = [...varint(field * 8 + 1)];
  for (let i = 0; i < 8; i++) { out.push(n % 256); n = Math.floor(n / 256); }
  return out;
};
// Fields at their default value are left out, as proto3 does: a front frame has no screen field.
const frameUpdate = ({ screen, width, height, encoding, format, data }) => bytes(2, bytes(10, [
  ...(screen ? num(1, screen) : []), ...num(2, width), ...num(3, height),
  ...(encoding ? num(4, encoding) : []), ...(format ? num(5, format) : []), ...bytes(6, data)]));
const state = (...parts) => Uint8Array.from(parts.flat());

test("the block run-length code: runs, literals, and codes that do not add up", () => {
  const ok = [
    // [data, block size, size, expected]
    [[3, 1, 2, 3], 3, 9, [1, 2, 3, 1, 2, 3, 1, 2, 3]],
    [[0x82, 1, 2, 3, 4, 5, 6, 1, 9, 9, 9], 3, 9, [1, 2, 3, 4, 5, 6, 9, 9, 9]],
    [[2, 0x21, 0x43, 0x81, 0x65, 0x87], 2, 6, [0x21, 0x43, 0x21, 0x43, 0x65, 0x87]],
    [[127, 7], 1, 127, new Array(127).fill(7)],
  ];
  for (const [data, block, size, want] of ok) {
    assert.deepStrictEqual([...runLengthDecode(Uint8Array.from(data), block, size)], want, JSON.stringify(data));
  }
  const bad = [
    [[0, 1, 2, 3], 3, 9, /empty run/],
    [[0x80], 3, 9, /empty run/],
    [[0x82, 1, 2, 3], 3, 9, /literal past the end/],   // fewer literal bytes than announced
    [[0x84, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3], 3, 9, /literal past the end/],  // more pixels than the frame
    [[4, 1, 2, 3], 3, 9, /run past the end/],
    [[2, 1, 2], 3, 9, /run past the end/],               // a run cut inside its block
  ];
  for (const [data, block, size, error] of bad) {
    assert.throws(() => runLengthDecode(Uint8Array.from(data), block, size), error, JSON.stringify(data));
  }
});

test("a State message: its time, its updates in order, unknown fields passed over, and its error", () => {
  const front = frameUpdate({ width: 2, height: 1, encoding: 1, format: 0, data: [2, 10, 20, 30] });
  const volume = bytes(2, bytes(4, num(1, 40)));
  const message = readState(state(fixed64(1, 1765900000123), num(9, 5), volume, front));
  assert.strictEqual(message.timestamp, 1765900000123);
  assert.deepStrictEqual(message.updates.map((u) => u.kind), [4, 10]);
  assert.strictEqual(message.error, null);
  const frame = readFrame(message.updates[1].bytes);
  assert.deepStrictEqual({ ...frame, data: [...frame.data] },
    { screen: 0, width: 2, height: 1, encoding: 1, pixelFormat: 0, data: [2, 10, 20, 30] });

  // The refusal of a client too many: error {RESOURCE_LIMIT, FATAL}, both at their default.
  assert.deepStrictEqual(readState(state(fixed64(1, 5), bytes(3, []))).error,
    { cause: "RESOURCE_LIMIT", severity: "FATAL" });
  assert.deepStrictEqual(readState(state(bytes(3, num(2, 2)))).error, { cause: "RESOURCE_LIMIT", severity: "WARNING" });
  assert.deepStrictEqual(readState(state([])), { timestamp: 0, updates: [], error: null });

  for (const cut of [[0x09, 1, 2], [0x12, 5, 1], [0x08, 0x80]]) {
    assert.throws(() => readState(Uint8Array.from(cut)), /cut/, JSON.stringify(cut));
  }
});

test("frames become RGBA pixels; a frame that cannot be shown gives none", () => {
  const rgba = (frame) => {
    const image = frameImage({ screen: 0, encoding: 0, pixelFormat: 0, ...frame, data: Uint8Array.from(frame.data) });
    return image && { width: image.width, height: image.height, rgba: [...image.rgba] };
  };
  const cases = [
    // [what, frame, expected RGBA or null]
    // The graphics library's RGB888: bytes blue, green, red.
    ["RGB888 plain", { width: 2, height: 1, data: [1, 2, 3, 4, 5, 6] },
      { width: 2, height: 1, rgba: [3, 2, 1, 255, 6, 5, 4, 255] }],
    ["RGB888 run-length", { width: 1, height: 2, encoding: 1, data: [2, 9, 8, 7] },
      { width: 1, height: 2, rgba: [7, 8, 9, 255, 7, 8, 9, 255] }],
    ["L8", { width: 2, height: 1, pixelFormat: 1, data: [0, 200] },
      { width: 2, height: 1, rgba: [0, 0, 0, 255, 200, 200, 200, 255] }],
    // Two pixels a byte, the first in the low nibble; 15 is full white.
    ["L4 plain", { width: 4, height: 1, pixelFormat: 2, data: [0xf1, 0x0a] },
      { width: 4, height: 1, rgba: [17, 17, 17, 255, 255, 255, 255, 255, 170, 170, 170, 255, 0, 0, 0, 255] }],
    ["L4 run-length", { width: 4, height: 1, pixelFormat: 2, encoding: 1, data: [1, 0x21, 0x43] },
      { width: 4, height: 1, rgba: [17, 17, 17, 255, 34, 34, 34, 255, 51, 51, 51, 255, 68, 68, 68, 255] }],
    ["an unknown pixel format", { width: 1, height: 1, pixelFormat: 7, data: [1, 2, 3] }, null],
    ["an unknown encoding", { width: 1, height: 1, encoding: 2, data: [1, 2, 3] }, null],
    ["no width", { width: 0, height: 1, data: [1, 2, 3] }, null],
    ["too few bytes", { width: 2, height: 1, data: [1, 2, 3, 4, 5] }, null],
    ["too large", { width: 1000, height: 1000, data: [] }, null],
  ];
  for (const [what, frame, want] of cases) assert.deepStrictEqual(rgba(frame), want, what);
  assert.throws(() => frameImage({ width: 2, height: 1, encoding: 1, pixelFormat: 0, data: Uint8Array.from([0]) }),
    /empty run/);
});

// The panel's streamed view, run on stand-ins. Each call of step() lets the page's promises settle.
function panelPage(usbHost) {
  const elements = {};
  const element = (id) => (elements[id] = elements[id] || {
    id, textContent: "", dataset: {}, width: 0, height: 0, image: null,
    getContext() {
      const canvas = this;
      return {
        createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
        putImageData: (image) => { canvas.image = image; },
      };
    },
  });
  const sockets = [];
  class FakeSocket {
    constructor(url) { this.url = url; this.sent = []; sockets.push(this); }
    send(text) { this.sent.push(text); }
  }
  const page = { elements, sockets, timers: [], fetched: 0, usbHost };
  const context = vm.createContext({
    document: { getElementById: element },
    fetch: async (url) => {
      assert.strictEqual(url, "/api/usb_host");
      page.fetched++;
      const reply = page.usbHost;
      if (reply instanceof Error) throw reply;
      return { json: async () => reply };
    },
    WebSocket: FakeSocket, ArrayBuffer, console,
    setTimeout: (f, ms) => page.timers.push({ f, ms }),
  });
  for (const file of [streamFile, path.join(process.env.PANEL_WEB_DIR, "panel_stream.js")]) {
    vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
  }
  page.step = async () => { for (let i = 0; i < 4; i++) await new Promise((resolve) => setImmediate(resolve)); };
  page.retry = async () => {
    const timers = page.timers.splice(0);
    assert.strictEqual(timers.length, 1, "one retry pending");
    timers[0].f();
    await page.step();
  };
  page.status = () => ({ state: elements["stream-status"].dataset.state, text: elements["stream-status"].textContent });
  page.deliver = (socket, message) => socket.onmessage({ data: message.buffer.slice(0) });
  return page;
}

const leased = { plugged: true, state: "leased", http_forwarded: true, http_port: 18080 };

test("the streamed view says why the device's web server cannot be reached, and tries again", async () => {
  const cases = [
    // [what, the panel's /api/usb_host, expected status text]
    ["the simulator is gone", new Error("connection refused"), /^not reachable: the simulator does not answer$/],
    ["the cable is unplugged", { plugged: false, state: "detached", http_forwarded: false, http_port: 18080 },
      /^not reachable: the USB cable is unplugged$/],
    ["the computer has no address yet", { plugged: true, state: "configured", http_forwarded: false, http_port: 18080 },
      /^not reachable: no forward to the device's web server yet \(USB configured\)$/],
  ];
  for (const [what, usbHost, text] of cases) {
    const page = panelPage(usbHost);
    await page.step();
    assert.deepStrictEqual(page.sockets.length, 0, what);
    assert.strictEqual(page.status().state, "unreachable", what);
    assert.match(page.status().text, text, what);
    assert.strictEqual(page.elements.stream.dataset.state, "unreachable", what);
    // Once the forward is there, the next try opens the stream.
    page.usbHost = leased;
    await page.retry();
    assert.deepStrictEqual(page.sockets.map((s) => s.url), ["ws://127.0.0.1:18080/api/status/ws?x-api-sem-ver=22.0.0"],
      what);
  }

  // The forward is there but nothing answers behind it: the socket closes without opening.
  const page = panelPage(leased);
  await page.step();
  page.sockets[0].onclose();
  assert.deepStrictEqual(page.status(),
    { state: "unreachable", text: "not reachable: the device's web server does not answer on 127.0.0.1:18080" });
  await page.retry();
  assert.strictEqual(page.sockets.length, 2);
});

test("the streamed view asks for the stream and draws each display's frames on its own canvas", async () => {
  const page = panelPage(leased);
  await page.step();
  const socket = page.sockets[0];
  assert.strictEqual(socket.binaryType, "arraybuffer");
  socket.onopen();
  assert.deepStrictEqual(socket.sent.map((t) => JSON.parse(t)), [{ enable: true }]);
  assert.strictEqual(page.status().state, "connecting");

  // A heartbeat: the stream is live, nothing is drawn.
  page.deliver(socket, state(fixed64(1, 1000)));
  assert.deepStrictEqual(page.status(), { state: "live", text: "live from the device's web server on 127.0.0.1:18080" });
  const front = page.elements["front-stream-canvas"], back = page.elements["back-stream-canvas"];
  assert.strictEqual(front.image, null);

  page.deliver(socket, state(fixed64(1, 1100),
    frameUpdate({ width: 2, height: 1, encoding: 1, data: [2, 0, 0, 255] }),  // red: blue, green, red
    frameUpdate({ screen: 1, width: 2, height: 2, format: 2, data: [0x0f, 0xf0] })));
  assert.deepStrictEqual([front.width, front.height, front.dataset.frames], [2, 1, "1"]);
  assert.deepStrictEqual([...front.image.data], [255, 0, 0, 255, 255, 0, 0, 255]);
  assert.deepStrictEqual([back.width, back.height, back.dataset.frames], [2, 2, "1"]);
  assert.deepStrictEqual([...back.image.data].filter((_, i) => i % 4 === 0), [255, 0, 0, 255]);

  // A message that does not decode is reported; the next one makes the view live again.
  page.deliver(socket, Uint8Array.from([0x12, 9, 1]));
  assert.deepStrictEqual(page.status(), { state: "unreachable", text: "bad message from the device: cut field" });
  page.deliver(socket, state(fixed64(1, 1200)));
  assert.strictEqual(page.status().state, "live");

  socket.onclose();
  assert.deepStrictEqual(page.status(), { state: "unreachable", text: "not reachable: the stream from 127.0.0.1:18080 ended" });
  assert.strictEqual(page.elements.stream.dataset.state, "unreachable");
  await page.retry();
  assert.strictEqual(page.sockets.length, 2);
});

test("a refusal by the device stays in view while the panel tries again", async () => {
  const page = panelPage(leased);
  await page.step();
  page.sockets[0].onopen();
  page.deliver(page.sockets[0], state(fixed64(1, 5), bytes(3, [])));
  const refused = page.status();
  assert.strictEqual(refused.state, "refused");
  assert.match(refused.text, /^refused by the device: RESOURCE_LIMIT \(FATAL\)/);
  page.sockets[0].onclose();
  await page.retry();
  page.sockets[1].onopen();
  assert.deepStrictEqual(page.status(), refused);
  // A slot came free: the stream flows.
  page.deliver(page.sockets[1], state(fixed64(1, 6)));
  assert.strictEqual(page.status().state, "live");
});
