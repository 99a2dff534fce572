// The speaker: samples pushed over /ws/audio, played with Web Audio. Muted until the person
// unmutes it (a page may only start sound after a gesture anyway).
"use strict";

(() => {
  const box = document.getElementById("speaker");
  const unmute = document.getElementById("speaker-on");
  const status = document.getElementById("speaker-status");
  let context = null;
  let gain = null;
  let rate = 44643;
  let playAt = 0;
  let socket = null;
  let received = 0;

  function play(samples) {
    if (!context || !unmute.checked || samples.length === 0) return;
    const buffer = context.createBuffer(1, samples.length, rate);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i++) channel[i] = samples[i] / 32768;
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(gain);
    // A little ahead of now, so that pushes arriving unevenly still join up.
    const now = context.currentTime;
    if (playAt < now + 0.02 || playAt > now + 1) playAt = now + 0.1;
    source.start(playAt);
    playAt += buffer.duration;
  }

  function connect() {
    socket = new WebSocket(`ws://${location.host}/ws/audio`);
    socket.binaryType = "arraybuffer";
    socket.onmessage = (event) => {
      if (typeof event.data === "string") {
        const message = JSON.parse(event.data);
        if (message.rate > 0) rate = message.rate;
        status.textContent = message.rate > 0 ? `playing at ${Math.round(message.rate)} Hz` : "output off";
        return;
      }
      const samples = new Int16Array(event.data);
      received += samples.length;
      box.title = `${received} samples since the page opened`;
      play(samples);
    };
    socket.onclose = () => { status.textContent = "no connection"; setTimeout(connect, 1000); };
  }

  unmute.addEventListener("change", () => {
    if (unmute.checked && !context) {
      context = new AudioContext();
      gain = context.createGain();
      gain.connect(context.destination);
    }
    if (context) unmute.checked ? context.resume() : context.suspend();
  });
  connect();
})();
