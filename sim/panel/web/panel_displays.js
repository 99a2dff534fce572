// Both displays, pushed by the simulator over a WebSocket whenever what they show changes:
// 'F' + 72 x 16 x 3 bytes of RGB (the matrix's LEDs), 'B' + 160 x 80 greys 0..255 (the panel's light, sRGB like the LEDs').
(function () {
  "use strict";
  const displays = {
    F: { canvas: document.getElementById("front-canvas"), width: 72, height: 16, colour: true },
    B: { canvas: document.getElementById("back-canvas"), width: 160, height: 80, colour: false },
  };

  function draw(display, bytes) {
    const context = display.canvas.getContext("2d");
    const image = context.createImageData(display.width, display.height);
    const pixels = display.width * display.height;
    for (let i = 0; i < pixels; i++) {
      if (display.colour) {
        image.data[i * 4] = bytes[i * 3];
        image.data[i * 4 + 1] = bytes[i * 3 + 1];
        image.data[i * 4 + 2] = bytes[i * 3 + 2];
      } else {
        const level = bytes[i];
        image.data[i * 4] = image.data[i * 4 + 1] = image.data[i * 4 + 2] = level;
      }
      image.data[i * 4 + 3] = 255;
    }
    context.putImageData(image, 0, 0);
  }

  function connect() {
    const socket = new WebSocket("ws://" + location.host + "/ws/displays");
    socket.binaryType = "arraybuffer";
    socket.onmessage = function (event) {
      const bytes = new Uint8Array(event.data);
      const display = displays[String.fromCharCode(bytes[0])];
      if (display) draw(display, bytes.subarray(1));
    };
    // The simulator restarts with each reset of the device: try again.
    socket.onclose = function () { setTimeout(connect, 1000); };
  }

  for (const key in displays) {
    displays[key].canvas.width = displays[key].width;
    displays[key].canvas.height = displays[key].height;
  }
  connect();
})();
