"""A page in headless chromium, driven over the browser's debugging protocol, for the system
tests' browser drivers (they import this file from tests/support).

    with Browser(chromium, profile) as browser:
        page = await browser.page()
        await page.navigate("http://127.0.0.1:8090/")
        await page.wait_for("document.readyState === 'complete'", "the page")

Every wait is bounded by the wall clock (WAIT_S); the caller of the driver steps the device's
clock while it runs. A failed check raises Failure. For pages that show the device's displays:
STILL_PICTURE to draw on both, device_frame() to read a display's frame from the device, and
check_display() to compare a canvas with it pixel for pixel.
"""
import asyncio
import base64
import json
import socket
import subprocess
import sys
import time
import urllib.request

import websockets

WAIT_S = 60


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=WAIT_S) as reply:
        return reply.read()


def http_send(port, path, method, body=None, headers=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, data=body,
                                     headers=headers or {})
    with urllib.request.urlopen(request, timeout=WAIT_S) as reply:
        return reply.status, reply.read()


class Page:
    def __init__(self, connection):
        self.connection = connection
        self.next_id = 0
        # What a failed wait shows: the page's requests the browser has not finished (by their
        # id), the last that failed or closed, and the last errors its scripts threw.
        self.unfinished = {}
        self.ended = []
        self.errors = []

    async def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        await self.connection.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(await asyncio.wait_for(self.connection.recv(), WAIT_S))
            self.follow_request(message)
            if message.get("id") == ident:
                if "error" in message:
                    raise Failure(f"{method}: {message['error']}")
                return message.get("result", {})

    def follow_request(self, message):
        event, params = message.get("method"), message.get("params", {})
        ident = params.get("requestId")
        if event == "Network.requestWillBeSent":
            request = params["request"]
            self.unfinished[ident] = f"{request['method']} {request['url']}"
        elif event == "Network.webSocketCreated":
            self.unfinished[ident] = f"WebSocket {params['url']}"
        elif event == "Network.responseReceived" and ident in self.unfinished:
            self.unfinished[ident] += f" (answered {params['response']['status']}, body not in)"
        elif event == "Network.webSocketHandshakeResponseReceived" and ident in self.unfinished:
            self.unfinished[ident] += f" (answered {params['response']['status']})"
        elif event in ("Network.loadingFailed", "Network.webSocketClosed", "Network.webSocketFrameError"):
            what = self.unfinished.pop(ident, ident)
            reason = params.get("errorText", event.split(".")[1])
            self.ended = (self.ended + [f"{what}: {reason}"])[-8:]
        elif event == "Network.loadingFinished":
            self.unfinished.pop(ident, None)
        elif event == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            text = details.get("exception", {}).get("description") or details.get("text", "")
            self.errors = (self.errors + [f"{text.splitlines()[0] if text else '?'} ({details.get('url', '')})"])[-4:]

    async def navigate(self, url):
        await self.call("Network.enable")
        await self.call("Runtime.enable")
        await self.call("Page.enable")
        await self.call("Page.navigate", url=url)

    async def evaluate(self, expression):
        result = await self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise Failure(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    async def wait_for(self, expression, what, show=None):
        deadline = time.monotonic() + WAIT_S
        value = None
        while time.monotonic() < deadline:
            value = await self.evaluate(expression)
            if value:
                return value
            await asyncio.sleep(0.1)
        if show:
            value = await self.evaluate(show)
        unfinished = "; ".join(self.unfinished.values()) or "none"
        ended = "; ".join(self.ended) or "none"
        errors = "; ".join(self.errors) or "none"
        raise Failure(f"timed out waiting for {what} (last: {value!r}; the page's unfinished requests: {unfinished};"
                      f" failed or closed: {ended}; errors thrown: {errors})")

    async def text(self, element_id):
        return await self.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


class Browser:
    """Headless chromium with a debugging port, ended when the block is left."""

    def __init__(self, chromium, profile):
        self.debug_port = free_port()
        self.process = subprocess.Popen([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                         "--user-data-dir=" + profile, f"--remote-debugging-port={self.debug_port}",
                                         "--remote-allow-origins=*", "about:blank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.connection = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()

    async def page(self):
        """The browser's first page, connected (call close_page() when done)."""
        deadline = time.monotonic() + WAIT_S
        target = None
        while time.monotonic() < deadline and target is None:
            try:
                targets = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{self.debug_port}/json/list",
                                                            timeout=5).read())
                target = next((t for t in targets if t.get("type") == "page"), None)
            except OSError:
                pass
            if target is None:
                await asyncio.sleep(0.2)
        if target is None:
            raise Failure("chromium offers no page to drive")
        self.connection = await websockets.connect(target["webSocketDebuggerUrl"], max_size=None)
        return Page(self.connection)

    async def close_page(self):
        if self.connection is not None:
            await self.connection.close()
            self.connection = None


def device_frame(port, display):
    """A display's frame from the device's /api/screen (on `port`, its web server) as one value
    a pixel: RGB as 0xRRGGBB for the front (display 0; the frame's bytes are blue, green, red),
    the grey level 0..15 for the back."""
    packed = base64.b64decode(http_get(port, f"/api/screen?display={display}").strip())
    if display == 0:
        return [(packed[i + 2] << 16) | (packed[i + 1] << 8) | packed[i] for i in range(0, len(packed), 3)]
    pixels = []
    for byte in packed:
        pixels.append(byte & 0x0F)
        pixels.append(byte >> 4)
    return pixels


# A canvas's pixels as device_frame gives a display's: (id, display) => {width, height, pixels}.
CANVAS_PIXELS = """((id, display) => {
  const c = document.getElementById(id);
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  const out = [];
  for (let i = 0; i < d.length; i += 4) {
    out.push(display === 0 ? (d[i] << 16) | (d[i + 1] << 8) | d[i + 2] : Math.round(d[i] / 17));
  }
  return {width: c.width, height: c.height, pixels: out};
})"""

# Still pictures on both displays (the canvas app's, drawn with POST /api/display/draw), so that
# a page's frame and the device's can be compared pixel for pixel. The front's red text shows
# whether the colours keep their order (STILL_RED, as the page must show it).
STILL_RED = 0xFF2000
STILL_PICTURE = json.dumps({"application_name": "browser_test", "priority": 100, "elements": [
    {"id": "f", "type": "text", "text": "ZOLT", "font": "tiny", "display": "front", "x": 2, "y": 2},
    {"id": "r", "type": "text", "text": "BAR", "font": "tiny", "display": "front", "x": 30, "y": 2,
     "color": f"#{STILL_RED:06X}FF"},
    {"id": "b", "type": "text", "text": "Zolt Bar", "font": "tiny", "display": "back", "x": 20, "y": 30},
]})


async def check_display(page, port, canvas_id, display, size):
    """The canvas shows the device's own frame, pixel for pixel (a few tries while the last
    frames of the stream arrive); the frame must not be of one colour, and the front's must show
    STILL_RED."""
    best = 0.0
    for _ in range(40):
        canvas = await page.evaluate(f"{CANVAS_PIXELS}({json.dumps(canvas_id)}, {display})")
        device = device_frame(port, display)
        if [canvas["width"], canvas["height"]] != size:
            raise Failure(f"{canvas_id} canvas is {canvas['width']}x{canvas['height']}")
        same = sum(1 for a, b in zip(canvas["pixels"], device) if a == b) / len(device)
        best = max(best, same)
        # The front counts only once the still picture is up: on a loaded host the device may
        # still show what it drew before, and the page shows that too.
        if same == 1.0 and len(set(device)) > 1 and (display != 0 or STILL_RED in canvas["pixels"]):
            return
        await asyncio.sleep(0.25)
    if best == 1.0 and display == 0:
        raise Failure(f"the {canvas_id} canvas lacks the red of the still picture")
    raise Failure(f"the {canvas_id} canvas is not the device's frame (best match {best:.3f})")


# The failures a driver reports as a failed check rather than a crash.
ERRORS = (Failure, OSError, asyncio.TimeoutError, websockets.WebSocketException, KeyError, ValueError)


def run_check(drive, chromium, profile, args, failed, passed):
    """A driver's whole run: `drive(browser, *args)` in a new browser. Prints `passed` and returns
    0, or prints "`failed`: the failure" on stderr and returns 1, as the drivers' exit code."""
    with Browser(chromium, profile) as browser:
        try:
            asyncio.run(drive(browser, *args))
        except ERRORS as e:
            print(f"{failed}: {type(e).__name__}: {e}", file=sys.stderr)
            return 1
    print(passed)
    return 0

