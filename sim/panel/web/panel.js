// The panel page: polls the state, the log and the key reports, and sends the controls (pointer
// and keyboard) to the control API.
"use strict";

const $ = (id) => document.getElementById(id);
const presetNames = ["off", "static colour", "fade", "rainbow", "blink"];

async function api(path, body) {
  const options = body === undefined ? {} :
    { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const reply = await fetch("/api/" + path, options);
  return reply.json();
}
const send = (path, body) => api(path, body).catch(() => {});
// Key presses and releases go one after the other: on two connections at once a quick tap's
// release could overtake its press, and the device would see the key held.
let keyQueue = Promise.resolve();
const sendKey = (body) => { keyQueue = keyQueue.then(() => send("key", body)); };

// Keys: press while held, release when let go (also when the pointer leaves while held), from the
// pointer or from the keyboard.
const keys = {};
for (const button of document.querySelectorAll(".key")) {
  const name = button.dataset.key;
  const key = keys[name] = { held: false, button };
  // The device's keys never take the focus: the keyboard's Enter and Space stay the device's.
  button.addEventListener("mousedown", (event) => event.preventDefault());
  button.addEventListener("pointerdown", (event) => { event.preventDefault(); press(name); });
  button.addEventListener("pointerup", () => release(name));
  button.addEventListener("pointerleave", () => release(name));
}
function press(name) {
  const key = keys[name];
  if (key.held) return;
  key.held = true;
  key.button.classList.add("held");
  sendKey({ key: name, action: "press" });
}
function release(name) {
  const key = keys[name];
  if (!key.held) return;
  key.held = false;
  key.button.classList.remove("held");
  sendKey({ key: name, action: "release" });
}

const heldByKeyboard = new Map();  // keyboard key -> device key
document.addEventListener("keydown", (event) => {
  const action = keyAction(event);
  if (!action) return;
  event.preventDefault();
  if (action.key) { heldByKeyboard.set(event.code, action.key); press(action.key); }
  if (action.delta) send("encoder", { delta: action.delta });
  if (action.position !== undefined) send("switch", { position: action.position });
});
document.addEventListener("keyup", (event) => {
  const name = heldByKeyboard.get(event.code);
  if (!name) return;
  heldByKeyboard.delete(event.code);
  release(name);
});
window.addEventListener("blur", () => {
  for (const name of heldByKeyboard.values()) release(name);
  heldByKeyboard.clear();
});

for (const button of document.querySelectorAll(".encoder button")) {
  button.addEventListener("click", () => send("encoder", { delta: Number(button.dataset.delta) }));
}
$("encoder").addEventListener("wheel", (event) => {
  event.preventDefault();
  send("encoder", { delta: event.deltaY > 0 ? 1 : -1 });
}, { passive: false });

// A control clicked with the pointer gives the focus back at once: a focused button would take
// Enter and Space for itself (clicking again), and a focused radio the arrows, which are the
// device's. Reached from the keyboard (Tab), a control keeps it.
// (A click on a radio's label focuses the radio only after the label's own click: hence the wait.)
const pointerControls = "button, input[type=checkbox], input[type=radio]";
document.addEventListener("click", (event) => {
  if (event.detail === 0) return;
  setTimeout(() => {
    const focused = document.activeElement;
    if (focused && focused.matches && focused.matches(pointerControls)) focused.blur();
  }, 0);
});

for (const radio of document.querySelectorAll("#switch input")) {
  radio.addEventListener("change", () => send("switch", { position: Number(radio.value) }));
}

for (const button of document.querySelectorAll("#stepper button")) {
  button.addEventListener("click", () => send("clock/advance", { ticks: Number(button.dataset.ticks) }));
}
setInterval(() => { if ($("run").checked) send("clock/advance", { ticks: 50 }); }, 50);

function showLights(lights) {
  const row = $("lights");
  row.className = "lights " + (["", "", "fade", "rainbow", "blink"][lights.preset] || "");
  const on = lights.preset !== 0;
  const level = on ? Math.max(0.08, lights.brightness / 100) : 0;
  for (const led of row.querySelectorAll(".led")) {
    led.style.background = on ? `rgb(${lights.r}, ${lights.g}, ${lights.b})` : "#111";
    led.style.opacity = on ? level : 1;
    led.style.boxShadow = on ? `0 0 10px rgb(${lights.r}, ${lights.g}, ${lights.b})` : "0 0 0 1px #000";
  }
  $("lights-text").textContent = `${presetNames[lights.preset] || lights.preset}, ` +
    `rgb(${lights.r}, ${lights.g}, ${lights.b}), alpha ${lights.a}, brightness ${lights.brightness}`;
}

let faultsBuilt = false;
function showFaults(faults) {
  const box = $("faults");
  if (!faultsBuilt) {
    for (const name of Object.keys(faults)) {
      const label = document.createElement("label");
      const input = document.createElement("input");
      input.type = "checkbox";
      input.dataset.fault = name;
      input.addEventListener("change", () => send("fault", { name, on: input.checked }));
      label.append(input, " " + name.replaceAll("_", " "));
      box.append(label);
    }
    faultsBuilt = true;
  }
  for (const input of box.querySelectorAll("input")) input.checked = faults[input.dataset.fault];
}

function showNotice(text) {
  $("notice").textContent = text || "";
  $("notice").hidden = !text;
}

async function pollState() {
  let state = null;
  try { state = await api("state"); } catch (e) { /* the simulator restarts on a device reset */ }
  showNotice(notice(state));
  if (state) {
    $("boot").textContent = state.boot.number;
    $("clock-mode").textContent = state.clock.mode;
    $("clock-tick").textContent = state.clock.tick;
    $("stepper").hidden = state.clock.mode !== "stepped";
    const link = state.link;
    $("link").textContent = `${link.state}${link.reason ? " (" + link.reason + ")" : ""}; ${link.phase}, ` +
      `boots ${link.boots}, frames in ${link.frames_received} (bad ${link.bad_frames}), out ${link.frames_sent}, ` +
      `heartbeats ${link.heartbeats_received}`;
    $("link").className = "link-" + link.state;
    for (const radio of document.querySelectorAll("#switch input")) {
      radio.checked = Number(radio.value) === state.switch;
    }
    showLights(state.lights);
    showFaults(state.faults);
  }
  setTimeout(pollState, 200);
}

// Appends to a pane and keeps at most `limit` characters of it, oldest dropped first.
function append(pane, nodes, limit) {
  const atEnd = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 4;
  pane.append(...nodes);
  let size = pane.textContent.length;
  while (size > limit && pane.firstChild) {
    size -= pane.firstChild.textContent.length;
    pane.firstChild.remove();
  }
  if (atEnd) pane.scrollTop = pane.scrollHeight;
}
function mark(text) {
  const line = document.createElement("div");
  line.className = "mark";
  line.textContent = text;
  return line;
}

const log = new Follower("log");
let sgr = new SgrReader();
async function pollLog() {
  try {
    const reply = await api(log.url());
    const { reset, lost } = log.take(reply);
    const nodes = [];
    if (reset) { sgr = new SgrReader(); nodes.push(mark("the device reset")); }
    if (lost) nodes.push(mark(`${lost} bytes of the log dropped`));
    for (const run of sgr.read(reply.text)) {
      const span = document.createElement("span");
      span.textContent = run.text;
      if (run.colour !== null) span.className = "sgr" + run.colour;
      if (run.bold) span.classList.add("bold");
      nodes.push(span);
    }
    if (nodes.length) append($("log"), nodes, 200000);
  } catch (e) { /* as above */ }
  setTimeout(pollLog, 300);
}

const events = new Follower("events");
async function pollEvents() {
  try {
    const reply = await api(events.url());
    const { reset, lost } = events.take(reply);
    const nodes = [];
    if (reset) nodes.push(mark("the device reset"));
    if (lost) nodes.push(mark(`${lost} reports dropped`));
    for (const report of reply.events) {
      const line = document.createElement("div");
      line.textContent = `tick ${report.tick}  ${report.text}` +
        (report.delivered ? "" : "  (dropped: the device was not listening)");
      if (!report.delivered) line.className = "dropped";
      nodes.push(line);
    }
    if (nodes.length) append($("events"), nodes, 30000);
  } catch (e) { /* as above */ }
  setTimeout(pollEvents, 200);
}

pollState();
pollLog();
pollEvents();
