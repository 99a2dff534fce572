// The panel's speaker (panel_audio.js) on stand-ins for the document, the WebSocket and Web
// Audio: silent until the person ticks "sound on", then every pushed block is played, one
// after the other, at the rate the simulator announced.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

function load() {
  const elements = {};
  const element = (id) => (elements[id] = elements[id] || {
    checked: false, textContent: "", title: "", listeners: {},
    addEventListener(type, listener) { this.listeners[type] = listener; },
  });
  const sockets = [];
  class FakeWebSocket {
    constructor(url) { this.url = url; sockets.push(this); }
  }
  const played = [];
  const contexts = [];
  class FakeAudioContext {
    constructor() { this.currentTime = 5; this.destination = {}; this.state = "running"; contexts.push(this); }
    createGain() { return { connect() {} }; }
    createBuffer(channels, length, rate) {
      const data = new Float32Array(length);
      return { length, rate, duration: length / rate, getChannelData: () => data };
    }
    createBufferSource() {
      return { connect() {}, start(at) { played.push({ at, buffer: this.buffer }); } };
    }
    resume() { this.state = "running"; }
    suspend() { this.state = "suspended"; }
  }
  const context = vm.createContext({
    document: { getElementById: element }, location: { host: "127.0.0.1:8090" },
    WebSocket: FakeWebSocket, AudioContext: FakeAudioContext, Int16Array, setTimeout() {}, Math, JSON,
  });
  vm.runInContext(fs.readFileSync(path.join(process.env.PANEL_WEB_DIR, "panel_audio.js"), "utf8"), context);
  return { elements, sockets, played, contexts };
}

const block = (values) => new Int16Array(values).buffer;

test("the speaker is muted until the person turns the sound on", () => {
  const page = load();
  assert.strictEqual(page.sockets.length, 1);
  assert.strictEqual(page.sockets[0].url, "ws://127.0.0.1:8090/ws/audio");
  page.sockets[0].onmessage({ data: block([100, 200]) });
  assert.strictEqual(page.contexts.length, 0, "no audio context before the person asks for sound");
  assert.strictEqual(page.played.length, 0);
  assert.strictEqual(page.elements["speaker-on"].checked, false);
});

test("once on, pushed blocks play back to back at the announced rate", () => {
  const page = load();
  const on = page.elements["speaker-on"];
  on.checked = true;
  on.listeners.change();
  page.sockets[0].onmessage({ data: JSON.stringify({ rate: 44642.857 }) });
  assert.match(page.elements["speaker-status"].textContent, /44643 Hz/);
  page.sockets[0].onmessage({ data: block([16384, -32768, 0, 32767]) });
  page.sockets[0].onmessage({ data: block([1, 2]) });
  assert.strictEqual(page.played.length, 2);
  const [first, second] = page.played;
  assert.strictEqual(first.buffer.rate, 44642.857);
  assert.deepStrictEqual(Array.from(first.buffer.getChannelData()), [0.5, -1, 0, 32767 / 32768]);
  assert.ok(Math.abs(second.at - (first.at + 4 / 44642.857)) < 1e-9, "the second block follows the first");
  // Turned off again, nothing more plays.
  on.checked = false;
  on.listeners.change();
  assert.strictEqual(page.contexts[0].state, "suspended");
  page.sockets[0].onmessage({ data: block([5]) });
  assert.strictEqual(page.played.length, 2);
});
