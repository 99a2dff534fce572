// The panel page: polls the state and the log, and sends the controls to the control API.
"use strict";

const $ = (id) => document.getElementById(id);
const presetNames = ["off", "static colour", "fade", "rainbow", "blink"];

async function api(path, body) {
  const options = body === undefined ? {} :
    { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const reply = await fetch("/api/" + path, options);
  return reply.json();
}

// Keys: press while held, release when let go (also when the pointer leaves while held).
for (const key of document.querySelectorAll(".key")) {
  let held = false;
  const press = (event) => {
    event.preventDefault();
    if (held) return;
    held = true;
    key.classList.add("held");
    api("key", { key: key.dataset.key, action: "press" });
  };
  const release = () => {
    if (!held) return;
    held = false;
    key.classList.remove("held");
    api("key", { key: key.dataset.key, action: "release" });
  };
  key.addEventListener("pointerdown", press);
  key.addEventListener("pointerup", release);
  key.addEventListener("pointerleave", release);
}

for (const button of document.querySelectorAll(".encoder button")) {
  button.addEventListener("click", () => api("encoder", { delta: Number(button.dataset.delta) }));
}
$("encoder").addEventListener("wheel", (event) => {
  event.preventDefault();
  api("encoder", { delta: event.deltaY < 0 ? 1 : -1 });
}, { passive: false });

for (const radio of document.querySelectorAll("#switch input")) {
  radio.addEventListener("change", () => api("switch", { position: Number(radio.value) }));
}

for (const button of document.querySelectorAll("#stepper button")) {
  button.addEventListener("click", () => api("clock/advance", { ticks: Number(button.dataset.ticks) }));
}
setInterval(() => { if ($("run").checked) api("clock/advance", { ticks: 50 }); }, 50);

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
      input.addEventListener("change", () => api("fault", { name, on: input.checked }));
      label.append(input, " " + name.replaceAll("_", " "));
      box.append(label);
    }
    faultsBuilt = true;
  }
  for (const input of box.querySelectorAll("input")) input.checked = faults[input.dataset.fault];
}

async function pollState() {
  try {
    const state = await api("state");
    $("clock-mode").textContent = state.clock.mode;
    $("clock-tick").textContent = state.clock.tick;
    $("stepper").hidden = state.clock.mode !== "stepped";
    $("link").textContent = `${state.link.phase}, boots ${state.link.boots}, frames in ${state.link.frames_received}` +
      ` (bad ${state.link.bad_frames}), out ${state.link.frames_sent}, heartbeats ${state.link.heartbeats_received}`;
    for (const radio of document.querySelectorAll("#switch input")) {
      radio.checked = Number(radio.value) === state.switch;
    }
    showLights(state.lights);
    showFaults(state.faults);
  } catch (e) { /* the simulator restarts on a device reset */ }
  setTimeout(pollState, 200);
}

let logNext = 0;
const ansi = /\x1b\[[0-9;]*[A-Za-z]/g;
async function pollLog() {
  try {
    const log = await api("log?from=" + logNext);
    if (log.text.length) {
      const pane = $("log");
      const atEnd = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 4;
      pane.textContent = (pane.textContent + log.text.replace(ansi, "").replaceAll("\r", "")).slice(-200000);
      if (atEnd) pane.scrollTop = pane.scrollHeight;
    }
    logNext = log.next;
  } catch (e) { /* as above */ }
  setTimeout(pollLog, 300);
}

let eventsNext = 0;
async function pollEvents() {
  try {
    const events = await api("events?from=" + eventsNext);
    if (events.events.length) {
      const pane = $("events");
      pane.textContent = (pane.textContent + events.events.join("\n") + "\n").split("\n").slice(-300).join("\n");
      pane.scrollTop = pane.scrollHeight;
    }
    eventsNext = events.next;
  } catch (e) { /* as above */ }
  setTimeout(pollEvents, 200);
}

pollState();
pollLog();
pollEvents();
