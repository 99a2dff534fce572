#!/usr/bin/python3
"""Drives the device's web UI page in headless chromium over the DevTools protocol.

    web_ui_browser.py CHROMIUM PROFILE_DIR DEVICE_PORT

The page is loaded from http://127.0.0.1:DEVICE_PORT/. The script checks that it shows the
device's status as lines that fit a narrow window, that Start and Stop change the device's timer
(read back from the API, not from the page) and that the page counts the run down, and that both
display canvases are drawn from the state stream, the back one as the
device's own frame. Each wait is bounded by the wall clock; the caller steps the device's clock
while the script runs. Exit code 0 when every check passed; otherwise the failure on stderr.
"""
import json
import os
import sys
import time
import urllib.request

# The shared driver lives in tests/support; no bytecode is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser_page import (STILL_PICTURE, WAIT_S, Failure, check_display, run_check,  # noqa: E402
                          http_get as device_get)

# The timer form shows the device's answer once one came ("…" while waiting).
ANSWERED = "!['', '…'].includes(document.getElementById('timer-result').textContent)"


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


TIMER_CELLS = ("fetch('/api/zolt/snapshot').then((r) => r.text()).then((t) => ['timer-state', 'timer-result', 'stream']"
               ".map((id) => id + ': ' + document.getElementById(id).textContent).join(', ') + '; the device: ' + t)")

async def drive(browser, device_port):
    page = await browser.page()
    try:
        await page.navigate(f"http://127.0.0.1:{device_port}/")
        await page.wait_for("document.readyState === 'complete' && !!document.getElementById('timer-start')",
                            "the page")

        status = await page.wait_for(
            "(() => { const t = document.getElementById('status').textContent;"
            " return t.startsWith('device.serial_number: ') ? t : ''; })()", "the status")
        if "\npower.state: " not in status:
            raise Failure(f"the status lines lack the power state: {status!r}")
        # A narrow window: the status wraps inside the page instead of running past its edge.
        await page.call("Emulation.setDeviceMetricsOverride", width=600, height=800, deviceScaleFactor=1,
                        mobile=False)
        overflow = await page.evaluate("document.documentElement.scrollWidth - document.documentElement.clientWidth")
        if overflow > 0:
            raise Failure(f"the page is {overflow} px wider than its window")
        await page.call("Emulation.clearDeviceMetricsOverride")
        label = await page.evaluate("document.getElementById('wifi-password').parentElement.textContent.trim()")
        if label != "Password":
            raise Failure(f"the Wi-Fi form names its key {label!r}, the API's is 'password'")
        version = await page.text("version")
        if version != "API 22.0.0":
            raise Failure(f"version cell reads {version!r}")

        await page.wait_for("document.getElementById('stream').textContent === 'live'", "the stream",
                            "document.getElementById('stream').textContent")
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
        # The device does not send a new snapshot every second: the page counts from the last.
        await page.wait_for("(() => { const m = /running, (\\d+) s left/.exec("
                            "document.getElementById('timer-state').textContent);"
                            " return m !== null && Number(m[1]) < 1795; })()", "the timer counting down", TIMER_CELLS)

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
    finally:
        await browser.close_page()


def main():
    chromium, profile, device_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    return run_check(drive, chromium, profile, (device_port,), "web UI check failed",
                     "web UI: status, timer start and stop, both displays live")


if __name__ == "__main__":
    sys.exit(main())
