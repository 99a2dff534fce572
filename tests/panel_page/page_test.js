// The panel page's logic (panel_core.js), without a browser.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const { SgrReader, keyAction, Follower, notice } = require(path.join(process.env.PANEL_WEB_DIR, "panel_core.js"));

test("log lines keep their level colours", () => {
  const reader = new SgrReader();
  const runs = reader.read("12 \x1b[0;31m[E][Intercom] \x1b[0mCorrupt frame received\r\n" +
    "13 \x1b[0;32m[I][Power] \x1b[0mok\r\n");
  assert.deepStrictEqual(runs, [
    { text: "12 ", colour: null, bold: false },
    { text: "[E][Intercom] ", colour: 31, bold: false },
    { text: "Corrupt frame received\n13 ", colour: null, bold: false },
    { text: "[I][Power] ", colour: 32, bold: false },
    { text: "ok\n", colour: null, bold: false },
  ]);
});

test("an escape cut between two reads still colours, and leaks no text", () => {
  for (const cut of [1, 2, 4, 6]) {
    const line = "\x1b[0;33m[W][Storage] \x1b[0mcard slow\r\n";
    const reader = new SgrReader();
    const runs = [...reader.read("7 " + line.slice(0, cut)), ...reader.read(line.slice(cut))];
    const text = runs.map((r) => r.text).join("");
    assert.strictEqual(text, "7 [W][Storage] card slow\n", `cut at ${cut}`);
    assert.deepStrictEqual(runs.find((r) => r.text.includes("[W]")).colour, 33, `cut at ${cut}`);
  }
});

test("bold and bright colours, and a bare reset", () => {
  const runs = new SgrReader().read("\x1b[1;91mRET: 1\x1b[m after");
  assert.deepStrictEqual(runs, [
    { text: "RET: 1", colour: 91, bold: true },
    { text: " after", colour: null, bold: false },
  ]);
});

test("keys of the keyboard", () => {
  const body = { tagName: "BODY" };
  const input = { tagName: "INPUT" };
  const cases = [
    [{ key: "Enter" }, body, { key: "ok" }],
    [{ key: "O" }, body, { key: "ok" }],
    [{ key: "Escape" }, body, { key: "back" }],
    [{ key: "Backspace" }, body, { key: "back" }],
    [{ key: " " }, body, { key: "start" }],
    [{ key: "s" }, body, { key: "start" }],
    [{ key: "ArrowDown" }, body, { delta: 1 }],                  // the next line, below
    [{ key: "ArrowUp", repeat: true }, body, { delta: -1 }],     // held arrows keep turning
    [{ key: "ArrowRight" }, body, { delta: 1 }],
    [{ key: "ArrowLeft" }, body, { delta: -1 }],
    [{ key: "3" }, body, { position: 2 }],
    [{ key: "Enter", repeat: true }, body, { ignore: true }],   // held key: one press
    [{ key: "o", ctrlKey: true }, body, null],                   // the browser's shortcuts
    [{ key: "x" }, body, null],
    [{ key: " " }, input, null],                                 // a checkbox keeps Space
    [{ key: "ArrowUp" }, input, null],                           // a radio keeps its arrows
    [{ key: "o" }, input, { key: "ok" }],
  ];
  for (const [event, target, want] of cases) {
    assert.deepStrictEqual(keyAction({ repeat: false, ...event, target }), want, JSON.stringify(event));
  }
});

test("the log is followed across a reset of the device", () => {
  const log = new Follower("log");
  assert.strictEqual(log.url(), "log?from=0");
  assert.deepStrictEqual(log.take({ boot: 77, from: 0, next: 500, reset: false }), { reset: false, lost: 0 });
  assert.strictEqual(log.url(), "log?from=500&boot=77");
  // The device reset: the new boot's log starts again from 0.
  assert.deepStrictEqual(log.take({ boot: 78, from: 0, next: 120, reset: true }), { reset: true, lost: 0 });
  assert.strictEqual(log.url(), "log?from=120&boot=78");
  // The page fell behind more than the panel keeps.
  assert.deepStrictEqual(log.take({ boot: 78, from: 9000, next: 9100, reset: false }), { reset: false, lost: 8880 });
});

test("the notice line", () => {
  assert.match(notice(null), /simulator is not reachable/);
  assert.strictEqual(notice({ link: { state: "up", reason: "" } }), null);
  assert.strictEqual(notice({ link: { state: "starting", reason: "handshake" } }), null);
  assert.strictEqual(notice({ link: { state: "down", reason: "no frame from the device for 13 s" } }),
    "The co-processor link is down: no frame from the device for 13 s.");
});

// The page's script itself on a small stand-in for the document: the log pane gets coloured runs
// and a mark at a reset, the notice shows when the simulator does not answer.
test("the page fills its panes from the API", async () => {
  const fs = require("node:fs");
  const vm = require("node:vm");
  class Element {
    constructor(tag) {
      this.tagName = tag; this.children = []; this.className = ""; this.hidden = false; this.style = {};
      this.dataset = {}; this.own = ""; this.scrollTop = 0; this.clientHeight = 0; this.scrollHeight = 0;
      const element = this;
      this.classList = { add(name) { element.className = (element.className + " " + name).trim(); }, remove() {} };
    }
    get textContent() { return this.own + this.children.map((c) => c.textContent).join(""); }
    set textContent(text) { this.own = String(text); this.children = []; }
    get firstChild() { return this.children[0]; }
    append(...nodes) { for (const n of nodes) { if (typeof n === "object") { n.parent = this; this.children.push(n); } } }
    remove() { this.parent.children.splice(this.parent.children.indexOf(this), 1); }
    addEventListener() {}
    querySelectorAll() { return []; }
  }
  const elements = {};
  const document = {
    getElementById: (id) => (elements[id] = elements[id] || new Element("DIV")),
    querySelectorAll: () => [],
    createElement: (tag) => new Element(tag.toUpperCase()),
    addEventListener() {},
  };
  const replies = {
    log: [{ boot: 5, from: 0, next: 40, reset: false, text: "1 \x1b[0;31m[E][Intercom] \x1b[0mCorrupt\r\n" },
          { boot: 6, from: 0, next: 10, reset: true, text: "0 booted\r\n" }],
  };
  const requested = [];
  const fetch = async (url) => {
    requested.push(url);
    const name = url.slice(5).split("?")[0];
    if (name === "state") throw new Error("not reachable");
    const list = replies[name];
    const body = list && list.length ? list.shift() : { boot: 6, from: 10, next: 10, reset: false, text: "", events: [] };
    return { json: async () => body };
  };
  const timers = [];
  const context = vm.createContext({ document, window: { addEventListener() {} }, fetch, console,
    setTimeout: (f) => timers.push(f), setInterval() {} });
  vm.runInContext(fs.readFileSync(path.join(process.env.PANEL_WEB_DIR, "panel_core.js"), "utf8"), context);
  vm.runInContext(fs.readFileSync(path.join(process.env.PANEL_WEB_DIR, "panel.js"), "utf8"), context);
  for (let round = 0; round < 3; round++) {
    await new Promise((resolve) => setImmediate(resolve));
    for (const f of timers.splice(0)) f();
  }
  await new Promise((resolve) => setImmediate(resolve));
  const pane = elements.log;
  const red = pane.children.find((c) => c.textContent === "[E][Intercom] ");
  assert.ok(red, "the error's head is a run of its own");
  assert.strictEqual(red.className, "sgr31");
  const mark = pane.children.findIndex((c) => c.className === "mark");
  assert.ok(mark > 0, "a mark after the first boot's lines");
  assert.strictEqual(pane.children[mark].textContent, "the device reset");
  assert.strictEqual(pane.children[mark + 1].textContent, "0 booted\n");
  assert.ok(requested.includes("/api/log?from=40&boot=5"), requested.join(" "));
  assert.strictEqual(elements.notice.hidden, false);
  assert.match(elements.notice.textContent, /not reachable/);
});
