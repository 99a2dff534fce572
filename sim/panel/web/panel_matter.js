// The smart-home controller of the co-processor's Matter node: the node's state and fabrics, the
// pairing QR code of the window the device opened, commissioning with the manual code, the
// controller's switch and the node's fault switches. Loaded after panel.js, whose api() and
// send() it uses.
"use strict";

const matter = {
  node: $("matter-node"), qr: $("matter-qr"), codes: $("matter-codes"), code: $("matter-code"),
  result: $("matter-result"), faults: $("matter-faults"), shownQr: "",
};

// What is typed into the code field is not the device's keyboard.
matter.code.addEventListener("keydown", (event) => event.stopPropagation());
$("matter-commission").addEventListener("click", async () => {
  try {
    const reply = await send("matter/commission", { code: matter.code.value });
    matter.result.textContent = reply && reply.result ? reply.result.replace("_", " ") : "";
  } catch (e) { matter.result.textContent = "refused"; }
});
$("matter-on").addEventListener("click", () => send("matter/switch", { on: true }));
$("matter-off").addEventListener("click", () => send("matter/switch", { on: false }));
$("matter-release").addEventListener("click", () => send("matter/release", {}));

function drawQr(qr) {
  const scale = 4, quiet = 4;
  const side = qr.size ? (qr.size + 2 * quiet) * scale : 0;
  matter.qr.width = side;
  matter.qr.height = side;
  if (!qr.size) return;
  const ctx = matter.qr.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, side, side);
  ctx.fillStyle = "#000";
  qr.rows.forEach((row, y) => {
    for (let x = 0; x < row.length; x++) {
      if (row[x] === "1") ctx.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale);
    }
  });
}

function showMatter(state) {
  matter.node.textContent = `node ${state.backend_ready ? "initialised" : "not initialised"}, switch ` +
    `${state.switch}, ${state.fabrics} fabric${state.fabrics === 1 ? "" : "s"}` +
    `${state.window_open ? ", pairing window open" : ""}; frames ${state.frames}, malformed ${state.malformed}` +
    `${state.held ? `, ${state.held} answers held` : ""}`;
  if (state.qr_code !== matter.shownQr) {
    matter.shownQr = state.qr_code;
    drawQr(state.qr);
  }
  matter.codes.textContent = state.manual_code ? `manual code ${state.manual_code}, QR text ${state.qr_code}` : "";
  if (!matter.faults.childElementCount) {
    for (const name of Object.keys(state.faults)) {
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.dataset.name = name;
      box.addEventListener("change", () => send("matter/fault", { name, on: box.checked }));
      label.append(box, ` ${name.replaceAll("_", " ")}`);
      matter.faults.append(label);
    }
  }
  for (const box of matter.faults.querySelectorAll("input")) box.checked = state.faults[box.dataset.name];
}

async function pollMatter() {
  try { showMatter(await api("matter")); } catch (e) { /* the simulator restarts on a device reset */ }
  setTimeout(pollMatter, 1000);
}
pollMatter();
