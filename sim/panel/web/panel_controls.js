// The page's controls of the device's surroundings: the ambient light, the battery and the USB
// supply, with what the charger shows of them. Loaded after panel.js, whose api() it uses.
"use strict";

// The light slider runs on a logarithmic scale, as eyes (and the light sensor's levels) do:
// position 0 is darkness, 1 to 50 are 10^(p / 10) lux, 1 lux to 100,000 lux.
const luxOfPosition = (p) => (p <= 0 ? 0 : Math.round(Math.pow(10, p / 10)));
const positionOfLux = (lux) => (lux < 1 ? 0 : Math.round(10 * Math.log10(lux)));

const controls = {
  light: $("light"), lightText: $("light-text"),
  charge: $("charge"), chargeText: $("charge-text"), present: $("battery-present"),
  usb: $("usb-plugged"), charger: $("charger-text"),
};
// A control the user is moving is not set back by the next reading.
let moving = null;

controls.light.addEventListener("input", () => {
  moving = controls.light;
  const lux = luxOfPosition(Number(controls.light.value));
  controls.lightText.textContent = `${lux} lux`;
  send("light", { lux });
});
controls.charge.addEventListener("input", () => {
  moving = controls.charge;
  controls.chargeText.textContent = `${controls.charge.value} %`;
  send("battery", { charge: Number(controls.charge.value) });
});
for (const slider of [controls.light, controls.charge]) slider.addEventListener("change", () => { moving = null; });
controls.present.addEventListener("change", () => send("battery", { present: controls.present.checked }));
controls.usb.addEventListener("change", () => send("usb", { plugged: controls.usb.checked }));

function showWorld(world) {
  if (moving !== controls.light) {
    controls.light.value = positionOfLux(world.light.lux);
    controls.lightText.textContent = `${Math.round(world.light.lux)} lux`;
  }
  if (moving !== controls.charge) {
    controls.charge.value = Math.round(world.battery.charge);
    controls.chargeText.textContent = `${world.battery.charge.toFixed(1)} %`;
  }
  controls.present.checked = world.battery.present;
  controls.usb.checked = world.usb.plugged;
  const battery = world.battery.present ? `${world.battery.vbat_mv} mV, ${world.battery.ibat_ma} mA` : "no battery";
  const cable = world.usb.plugged ? `USB ${world.usb.vbus_mv} mV, ${world.usb.ibus_ma} mA` : "no USB supply";
  controls.charger.textContent = `${world.battery.charger}; ${battery}; ${cable}`;
}

async function pollWorld() {
  try { showWorld(await api("world")); } catch (e) { /* the simulator restarts on a device reset */ }
  setTimeout(pollWorld, 500);
}
pollWorld();
