// The phone in range of the device's BLE radio: connect, pair, send an HTTP request through the
// tunnel, and what it received (the answer, the "Uart Cnt" sessions, the state messages). Loaded
// after panel.js, whose api() it uses.
"use strict";

const phone = {
  status: $("phone-status"), answer: $("phone-answer"), sessions: $("phone-sessions"),
  messages: $("phone-messages"), message: $("phone-message"), request: $("phone-request"),
};
const bleStatusNames = ["reset", "initialising", "ready", "advertising", "linked, not paired", "connected", "error"];

const phoneAction = (body) => api("phone/action", body).then((reply) => {
  if (reply.error) phone.status.textContent = reply.error;
}).catch(() => {});
$("phone-connect").addEventListener("click", () => phoneAction({ action: "connect" }));
$("phone-pair").addEventListener("click", () => phoneAction({ action: "pair" }));
$("phone-disconnect").addEventListener("click", () => phoneAction({ action: "disconnect" }));
// The field holds the request with its line ends written as \r\n.
$("phone-send").addEventListener("click", () => phoneAction({
  action: "request", text: phone.request.value.replaceAll("\\r", "\r").replaceAll("\\n", "\n"),
}));
$("ble-silent").addEventListener("change", (e) => send("ble_fault", { name: "silent", on: e.target.checked }));
$("ble-late").addEventListener("change", (e) => send("ble_fault", { name: "late", on: e.target.checked }));
$("ble-release").addEventListener("click", () => send("ble_fault", { name: "release" }));

function showPhone(state) {
  const name = bleStatusNames[state.status] ?? String(state.status);
  const who = state.linked ? ` ${state.address}${state.paired ? " (paired)" : ""}` : "";
  phone.status.textContent = `radio: ${name};${who} bonds: ${state.bonds.length}`;
  phone.answer.textContent = state.answer;
  phone.sessions.textContent = state.sessions.length ? state.sessions.join(", ") : "-";
  phone.messages.textContent = String(state.messages);
  // The fields by number when the message reads as protobuf, else its bytes.
  phone.message.textContent = state.last_message_fields ? `last state message: ${state.last_message_fields}`
    : state.last_message ? `last state message (hex): ${state.last_message}` : "";
}

async function pollPhone() {
  try { showPhone(await api("phone")); } catch (e) { /* the simulator restarts on a device reset */ }
  setTimeout(pollPhone, 500);
}
pollPhone();
