// The access point behind the co-processor's radio: there or taken away, the networks it offers
// with their signal, what its name and time servers answered, and the machine's TAP interface
// when it has one. Loaded after panel.js, whose
// api() it uses.
"use strict";

const accessPoint = {
  present: $("ap-present"), link: $("ap-link"), networks: $("ap-networks"), services: $("ap-services"),
};
accessPoint.present.addEventListener("change", () =>
  send("access_point/present", { present: accessPoint.present.checked }));

function showAccessPoint(ap) {
  accessPoint.present.checked = ap.present;
  accessPoint.link.textContent = ap.associated ? `device associated with "${ap.ssid}"` : "device not associated";
  accessPoint.networks.replaceChildren(...ap.networks.map((net) => {
    const item = document.createElement("li");
    item.textContent = `${net.ssid}: ${net.security}, ${net.rssi} dBm, channel ${net.channel}`;
    return item;
  }));
  const clock = new Date(ap.time_ms).toISOString();
  accessPoint.services.textContent = `names: ${ap.names.join(", ")}; time server at ${clock}` +
    `${ap.time_silent ? " (silent)" : ""}, ${ap.time_requests} requests; frames ${ap.frames_from_device} in, ` +
    `${ap.frames_to_device} out, ${ap.frames_dropped} dropped` +
    (ap.tap ? `; TAP interface ${ap.tap}: ${ap.frames_to_machine} frames to it, ${ap.frames_from_machine} from it` : "");
}

async function pollAccessPoint() {
  try { showAccessPoint(await api("access_point")); } catch (e) { /* the simulator restarts on a device reset */ }
  setTimeout(pollAccessPoint, 1000);
}
pollAccessPoint();
