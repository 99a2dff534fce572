#!/usr/bin/python3
"""Drives the panel's page in headless chromium: its view of both displays as the device streams
them.

    panel_stream_browser.py CHROMIUM PROFILE_DIR PANEL_PORT DEVICE_PORT

The page is loaded from the panel (http://127.0.0.1:PANEL_PORT/); DEVICE_PORT is the USB
forward to the device's web server. With the device's API in key mode (which the USB cable is
not subject to) and a still picture on both displays, the streamed canvases must show the
device's own frames (/api/screen) pixel for pixel. With the USB cable unplugged the page must
say that the device's web server is not reachable, and once it is plugged in again show the
stream again. Each wait is bounded by the wall clock; the caller steps the device's clock while
the script runs. Exit code 0 when every check passed; otherwise the failure on stderr.
"""
import json
import os
import sys

# The shared driver lives in tests/support; no bytecode is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser_page import (STILL_PICTURE, Failure, check_display, http_get, http_send,  # noqa: E402
                          run_check)

VERSION = {"X-API-Sem-Ver": "22.0.0"}
STATUS = "document.getElementById('stream-status')"


async def wait_live(page, what):
    await page.wait_for(f"{STATUS}.dataset.state === 'live'", what,
                        f"{STATUS}.dataset.state + ': ' + {STATUS}.textContent")
    return await page.text("stream-status")


def set_plugged(panel_port, plugged):
    status, _ = http_send(panel_port, "/api/usb_host", "POST", json.dumps({"plugged": plugged}).encode(),
                          {"Content-Type": "application/json"})
    if status != 200:
        raise Failure(f"the panel refused plugged={plugged}: {status}")


async def drive(browser, panel_port, device_port):
    # The key mode asks every client for the key, but not one on the USB cable.
    status, _ = http_send(device_port, "/api/access?mode=key&key=4711", "POST", b"", VERSION)
    access = json.loads(http_get(device_port, "/api/access"))
    if status != 200 or access != {"mode": "key", "key_valid": True}:
        raise Failure(f"key mode not set: {status} {access}")
    status, _ = http_send(device_port, "/api/display/draw", "POST", STILL_PICTURE.encode(),
                          {"Content-Type": "application/json", **VERSION})
    if status != 200:
        raise Failure(f"drawing a still picture: {status}")

    page = await browser.page()
    try:
        await page.navigate(f"http://127.0.0.1:{panel_port}/")
        await page.wait_for("document.readyState === 'complete' && !!document.getElementById('front-stream-canvas')",
                            "the page")
        text = await wait_live(page, "the stream")
        if text != f"live from the device's web server on 127.0.0.1:{device_port}":
            raise Failure(f"the live stream reads {text!r}")
        await check_display(page, device_port, "front-stream-canvas", 0, [72, 16])
        await check_display(page, device_port, "back-stream-canvas", 1, [160, 80])

        set_plugged(panel_port, False)
        # The stream's end may show first; the next try finds the cable out.
        await page.wait_for(f"{STATUS}.textContent === 'not reachable: the USB cable is unplugged'",
                            "the unplugged cable", f"{STATUS}.textContent")
        if await page.evaluate("document.getElementById('stream').dataset.state") != "unreachable":
            raise Failure("the streamed pictures are not marked as stale")

        set_plugged(panel_port, True)
        await wait_live(page, "the stream after the cable is back")
        await page.wait_for("Number(document.getElementById('front-stream-canvas').dataset.frames) > 1",
                            "a frame of the new stream")
        await check_display(page, device_port, "front-stream-canvas", 0, [72, 16])
    finally:
        await browser.close_page()


def main():
    chromium, profile, panel_port, device_port = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    return run_check(drive, chromium, profile, (panel_port, device_port), "panel stream check failed",
                     "panel: both displays as streamed, the unplugged cable reported, the stream back")


if __name__ == "__main__":
    sys.exit(main())
