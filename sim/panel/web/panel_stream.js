// Both displays as the device streams them, beside the panel's own views from the board's models:
// the state stream of the device's web server (/api/status/ws), reached the way the computer on
// the USB cable reaches it, through its forward on 127.0.0.1, and decoded by the web UI's own
// stream.js. Over the USB cable the device's API is open whatever its access mode, so no key is
// sent. The status line says what stands in the way when the stream cannot be had.
(function () {
  "use strict";
  const RETRY_MS = 1000;
  const box = document.getElementById("stream");
  const status = document.getElementById("stream-status");
  const canvases = {
    [STREAM_SCREEN.front]: document.getElementById("front-stream-canvas"),
    [STREAM_SCREEN.back]: document.getElementById("back-stream-canvas"),
  };

  // state: "connecting", "live", "unreachable" or "refused" (also the box's data-state, which
  // dims a picture that is no longer live).
  function show(state, text) {
    status.textContent = text;
    status.dataset.state = state;
    box.dataset.state = state;
  }

  function retry() { setTimeout(connect, RETRY_MS); }

  function take(bytes) {
    const state = readState(bytes);
    if (state.error) {
      show("refused", `refused by the device: ${state.error.cause} (${state.error.severity}); ` +
        "it streams to a few clients at a time");
      return;
    }
    if (status.dataset.state !== "live") show("live", "live from the device's web server on " + box.dataset.address);
    for (const update of state.updates) {
      if (update.kind === STREAM_KIND.frame) {
        const frame = readFrame(update.bytes);
        paintFrame(canvases[frame.screen], frame);
      }
    }
  }

  function open(address) {
    box.dataset.address = address;
    const socket = new WebSocket("ws://" + address + STREAM_PATH);
    socket.binaryType = "arraybuffer";
    let opened = false;
    socket.onopen = () => {
      opened = true;
      if (status.dataset.state !== "refused") show("connecting", `connected to ${address}, waiting for the stream`);
      socket.send(JSON.stringify({ enable: true }));
    };
    socket.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer)) return;
      try {
        take(new Uint8Array(event.data));
      } catch (e) {
        show("unreachable", "bad message from the device: " + e.message);
      }
    };
    socket.onclose = () => {
      // A refusal stays in view while the page tries again.
      if (status.dataset.state !== "refused") {
        show("unreachable", opened ? `not reachable: the stream from ${address} ended` :
          `not reachable: the device's web server does not answer on ${address}`);
      }
      retry();
    };
  }

  // The way to the device's web server is the USB forward, while the computer on the cable has one.
  async function connect() {
    let host;
    try {
      host = await (await fetch("/api/usb_host")).json();
    } catch (e) {
      show("unreachable", "not reachable: the simulator does not answer");
      retry();
      return;
    }
    if (!host.plugged) {
      show("unreachable", "not reachable: the USB cable is unplugged");
      retry();
    } else if (!host.http_forwarded || !host.http_port) {
      show("unreachable", `not reachable: no forward to the device's web server yet (USB ${host.state})`);
      retry();
    } else {
      open("127.0.0.1:" + host.http_port);
    }
  }

  show("connecting", "connecting");
  connect();
})();
