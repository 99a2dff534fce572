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
    [{ key: "ArrowUp" }, body, { delta: 1 }],
    [{ key: "ArrowDown", repeat: true }, body, { delta: -1 }],  // held arrows keep turning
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
