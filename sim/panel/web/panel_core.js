// The panel page's logic that needs no document: reading the log's colours, the keyboard's
// bindings, following the log and the key reports across resets, and what the notice line says.
// The page loads it before panel.js; the page's tests load it in node.
"use strict";

// The console colours its lines with SGR escapes ("\x1b[0;31m" ... "\x1b[0m"). Text is cut into
// runs of one style; an escape cut in two by a read is kept until the rest arrives.
class SgrReader {
  constructor() { this.colour = null; this.bold = false; this.carry = ""; }

  // Returns [{ text, colour, bold }] for the text so far; colour is an SGR number (30-37, 90-97)
  // or null for the default.
  read(chunk) {
    let text = this.carry + chunk;
    this.carry = "";
    const runs = [];
    let plain = "";
    const flush = () => {
      if (plain) runs.push({ text: plain, colour: this.colour, bold: this.bold });
      plain = "";
    };
    let i = 0;
    while (i < text.length) {
      const c = text[i];
      if (c === "\r") { i++; continue; }
      if (c !== "\x1b") { plain += c; i++; continue; }
      if (i + 1 >= text.length) { this.carry = text.slice(i); break; }
      if (text[i + 1] !== "[") { i += 2; continue; }  // not a sequence the console writes: dropped
      let end = i + 2;
      while (end < text.length && /[0-9;?]/.test(text[end])) end++;
      if (end >= text.length) {
        // Unfinished: wait for the rest, unless it can no longer be an escape.
        if (text.length - i < 32) this.carry = text.slice(i);
        break;
      }
      if (text[end] === "m") {
        flush();
        this.apply(text.slice(i + 2, end));
      }
      i = end + 1;
    }
    flush();
    return runs;
  }

  apply(parameters) {
    for (const part of (parameters === "" ? "0" : parameters).split(";")) {
      const n = Number(part || "0");
      if (n === 0) { this.colour = null; this.bold = false; }
      else if (n === 1) this.bold = true;
      else if (n === 22) this.bold = false;
      else if (n === 39) this.colour = null;
      else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) this.colour = n;
    }
  }
}

// The keyboard: Enter or O is Ok, Escape, Backspace or B is Back, Space or S is Start, the arrows
// (and + / -) turn the encoder, 1 to 5 set the switch. On a form control only the letters, the
// digits and + / - count, so that the control keeps its own keys. A turn on (+1) is the next item
// of a list, the line below: the arrows move the selection the way they point, so Down and Right
// turn on, Up and Left back.
const keyBindings = {
  Enter: { key: "ok" }, o: { key: "ok" },
  Escape: { key: "back" }, Backspace: { key: "back" }, b: { key: "back" },
  " ": { key: "start" }, s: { key: "start" },
  ArrowDown: { delta: 1 }, ArrowRight: { delta: 1 }, "+": { delta: 1 },
  ArrowUp: { delta: -1 }, ArrowLeft: { delta: -1 }, "-": { delta: -1 },
  1: { position: 0 }, 2: { position: 1 }, 3: { position: 2 }, 4: { position: 3 }, 5: { position: 4 },
};
const formControls = new Set(["INPUT", "SELECT", "TEXTAREA", "BUTTON"]);

// What a keydown means for the device, or null. `event` has key, repeat, ctrlKey, altKey,
// metaKey and target.tagName, as a KeyboardEvent has.
function keyAction(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  const name = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const binding = keyBindings[name];
  if (!binding) return null;
  const onControl = event.target && formControls.has(event.target.tagName);
  if (onControl && name.length > 1) return null;
  if (onControl && name === " ") return null;
  if (binding.key) return event.repeat ? { ignore: true } : { key: binding.key };
  if (binding.delta) return { delta: binding.delta };
  return event.repeat ? { ignore: true } : { position: binding.position };
}

// Follows a numbered stream of the panel (the log's bytes, the key reports) across the device's
// resets: the position and the boot it belongs to go with every request.
class Follower {
  constructor(path) { this.path = path; this.boot = 0; this.next = 0; }

  url() { return `${this.path}?from=${this.next}` + (this.boot ? `&boot=${this.boot}` : ""); }

  // Takes a reply; says whether the device reset since the last one, and how much of the stream
  // was lost (older than the panel keeps).
  take(reply) {
    const reset = reply.reset === true && this.boot !== 0;
    const expected = reply.reset ? 0 : this.next;
    const lost = Math.max(0, reply.from - expected);
    this.boot = reply.boot;
    this.next = reply.next;
    return { reset, lost };
  }
}

// The notice line: null when all is well.
function notice(state) {
  if (!state) return "The simulator is not reachable: it is resetting, or it has stopped.";
  if (state.link && state.link.state === "down") return `The co-processor link is down: ${state.link.reason}.`;
  return null;
}

if (typeof module === "object") module.exports = { SgrReader, keyAction, Follower, notice };
