#!/usr/bin/python3
"""Drives the device's web UI page in headless chromium over the DevTools protocol.

    web_ui_browser.py CHROMIUM PROFILE_DIR DEVICE_PORT

The page is loaded from http://127.0.0.1:DEVICE_PORT/. The script checks that it shows the
device's status, that Start and Stop change the device's timer (read back from the API, not from
the page) and that both display canvases are drawn from the state stream, the back one as the
device's own frame. Each wait is bounded by the wall clock; the caller steps the device's clock
while the script runs. Exit code 0 when every check passed; otherwise the failure on stderr.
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
# The timer form shows the device's answer once one came ("…" while waiting).
ANSWERED = "!['', '…'].includes(document.getElementById('timer-result').textContent)"


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def device_get(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=WAIT_S) as reply:
        return reply.read()


class Page:
    def __init__(self, connection):
        self.connection = connection
        self.next_id = 0

    async def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        await self.connection.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(await asyncio.wait_for(self.connection.recv(), WAIT_S))
            if message.get("id") == ident:
                if "error" in message:
                    raise Failure(f"{method}: {message['error']}")
                return message.get("result", {})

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
        raise Failure(f"timed out waiting for {what} (last: {value!r})")

    async def text(self, element_id):
        return await self.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def wait_device(port, path, accept, what):
    deadline = time.monotonic() + WAIT_S
    body = None
    while time.monotonic() < deadline:
        body = device_get(port, path)
        if accept(body):
            return body
        time.sleep(0.1)
    raise Failure(f"timed out waiting for the device: {what} (last: {body!r})")


def snapshot_type(port):
    return json.loads(device_get(port, "/api/zolt/snapshot"))["snapshot"]["type"]


def device_frame(port, display):
    """A display's frame from /api/screen as one value a pixel: RGB as 0xRRGGBB for the front,
    the grey level 0..15 for the back."""
    packed = base64.b64decode(device_get(port, f"/api/screen?display={display}").strip())
    if display == 0:
        return [(packed[i] << 16) | (packed[i + 1] << 8) | packed[i + 2] for i in range(0, len(packed), 3)]
    pixels = []
    for byte in packed:
        pixels.append(byte & 0x0F)
        pixels.append(byte >> 4)
    return pixels


CANVAS_PIXELS = """((id) => {
  const c = document.getElementById(id);
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  const out = [];
  for (let i = 0; i < d.length; i += 4) {
    out.push(id === "front" ? (d[i] << 16) | (d[i + 1] << 8) | d[i + 2] : Math.round(d[i] / 17));
  }
  return {width: c.width, height: c.height, pixels: out};
})"""

TIMER_CELLS = ("fetch('/api/zolt/snapshot').then((r) => r.text()).then((t) => ['timer-state', 'timer-result', 'stream']"
               ".map((id) => id + ': ' + document.getElementById(id).textContent).join(', ') + '; the device: ' + t)")

# Still pictures on both displays (the canvas app's), so that the page's frame and the device's
# can be compared pixel for pixel.
STILL_PICTURE = json.dumps({"application_name": "browser_test", "priority": 100, "elements": [
    {"id": "f", "type": "text", "text": "ZOLT", "font": "tiny", "display": "front", "x": 2, "y": 2},
    {"id": "b", "type": "text", "text": "Zolt Bar", "font": "tiny", "display": "back", "x": 20, "y": 30},
]})


async def check_display(page, port, canvas_id, display, size):
    """The canvas shows the device's own frame, pixel for pixel (a few tries while the last
    frames of the stream arrive)."""
    best = 0.0
    for _ in range(40):
        canvas = await page.evaluate(f"{CANVAS_PIXELS}({json.dumps(canvas_id)})")
        device = device_frame(port, display)
        if [canvas["width"], canvas["height"]] != size:
            raise Failure(f"{canvas_id} canvas is {canvas['width']}x{canvas['height']}")
        same = sum(1 for a, b in zip(canvas["pixels"], device) if a == b) / len(device)
        best = max(best, same)
        if same == 1.0 and len(set(device)) > 1:
            return
        await asyncio.sleep(0.25)
    raise Failure(f"the {canvas_id} canvas is not the device's frame (best match {best:.3f})")


async def drive(debug_port, device_port):
    deadline = time.monotonic() + WAIT_S
    target = None
    while time.monotonic() < deadline and target is None:
        try:
            targets = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{debug_port}/json/list", timeout=5).read())
            target = next((t for t in targets if t.get("type") == "page"), None)
        except OSError:
            pass
        if target is None:
            await asyncio.sleep(0.2)
    if target is None:
        raise Failure("chromium offers no page to drive")
    async with websockets.connect(target["webSocketDebuggerUrl"], max_size=None) as connection:
        page = Page(connection)
        await page.call("Page.enable")
        await page.call("Page.navigate", url=f"http://127.0.0.1:{device_port}/")
        await page.wait_for("document.readyState === 'complete' && !!document.getElementById('timer-start')",
                            "the page")

        status = await page.wait_for(
            "(() => { const t = document.getElementById('status').textContent;"
            " return t.startsWith('{\"device\":') ? t : ''; })()", "the status")
        json.loads(status)
        version = await page.text("version")
        if version != "API 22.0.0":
            raise Failure(f"version cell reads {version!r}")

        await page.wait_for("document.getElementById('stream').textContent === 'live'", "the stream")
        await page.wait_for("Number(document.getElementById('front').dataset.frames || 0) > 0 &&"
                            " Number(document.getElementById('back').dataset.frames || 0) > 0",
                            "frames on both displays")
        request = urllib.request.Request(f"http://127.0.0.1:{device_port}/api/display/draw", method="POST",
                                         data=STILL_PICTURE.encode(), headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=WAIT_S) as reply:
            if reply.status != 200:
                raise Failure(f"drawing a still picture: {reply.status}")
        await check_display(page, device_port, "front", 0, [72, 16])
        await check_display(page, device_port, "back", 1, [160, 80])
        delete = urllib.request.Request(f"http://127.0.0.1:{device_port}/api/display/draw", method="DELETE")
        urllib.request.urlopen(delete, timeout=WAIT_S).read()

        if snapshot_type(device_port) != "NOT_STARTED":
            raise Failure("the timer runs before Start")
        await page.evaluate("document.getElementById('timer-minutes').value = '30';"
                            " document.getElementById('timer-start').click()")
        await page.wait_for(ANSWERED, "the Start answer")
        result = await page.text("timer-result")
        if result != "done":
            raise Failure(f"Start answered {result!r}")
        body = wait_device(device_port, "/api/zolt/snapshot",
                           lambda b: json.loads(b)["snapshot"]["type"] == "SIMPLE", "a running timer")
        inner = json.loads(body)["snapshot"]
        if inner["is_paused"] or not 0 < inner["time_left_ms"] <= 1800000:
            raise Failure(f"the device's timer after Start: {inner}")
        await page.wait_for("document.getElementById('timer-state').textContent.startsWith('simple, running')",
                            "the running timer", TIMER_CELLS)

        await page.evaluate("document.getElementById('timer-result').textContent = '';"
                            " document.getElementById('timer-stop').click()")
        await page.wait_for(ANSWERED, "the Stop answer")
        result = await page.text("timer-result")
        if result != "done":
            raise Failure(f"Stop answered {result!r}")
        wait_device(device_port, "/api/zolt/snapshot",
                    lambda b: json.loads(b)["snapshot"]["type"] == "NOT_STARTED", "a stopped timer")
        await page.wait_for("document.getElementById('timer-state').textContent === 'stopped'",
                            "the stopped timer", TIMER_CELLS)


def main():
    chromium, profile, device_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    debug_port = free_port()
    browser = subprocess.Popen([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + profile, f"--remote-debugging-port={debug_port}",
                                "--remote-allow-origins=*", "about:blank"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        asyncio.run(drive(debug_port, device_port))
    except (Failure, OSError, asyncio.TimeoutError, websockets.WebSocketException, KeyError, ValueError) as e:
        print(f"web UI check failed: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
    print("web UI: status, timer start and stop, both displays live")
    return 0


if __name__ == "__main__":
    sys.exit(main())
