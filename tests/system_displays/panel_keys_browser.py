#!/usr/bin/python3
"""Drives the panel's page in headless chromium with a real pointer and keyboard: what each
control sends to the panel's control API.

    panel_keys_browser.py CHROMIUM PROFILE_DIR PANEL_PORT

The page's requests are recorded in the page. The encoder's arrows turn the way they point (the
upper one to the previous item, -1; the lower one to the next, +1), and so do the keyboard's
arrows. After a click on any of the page's controls the keyboard's Enter, Space and arrows still
reach the device, and Enter does not press the clicked control again. Each wait is bounded by the
wall clock. Exit code 0 when every check passed; otherwise the failure on stderr.
"""
import asyncio
import json
import os
import sys

# The shared driver lives in tests/support; no bytecode is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser_page import Failure, run_check  # noqa: E402

# Every control request of the page, as [path, body], from here on.
RECORD = ("window.sent = []; const real = window.fetch;"
          " window.fetch = (url, options) => { if (options && options.method === 'POST' && !String(url).includes('clock'))"
          " window.sent.push([String(url), JSON.parse(options.body)]); return real(url, options); }; true")
KEYS = {"Enter": (13, "Enter", "\r"), " ": (32, "Space", " "), "ArrowUp": (38, "ArrowUp", ""),
        "ArrowDown": (40, "ArrowDown", "")}


async def sent(page, count, what):
    await page.wait_for(f"window.sent.length >= {count}", what, "JSON.stringify(window.sent)")
    await asyncio.sleep(0.3)  # anything more that one action sent
    value = await page.evaluate("JSON.stringify(window.sent.splice(0))")
    return json.loads(value)


async def click(page, selector):
    box = await page.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                              ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    for kind in ("mousePressed", "mouseReleased"):
        await page.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)


async def key(page, name):
    code, dom_code, text = KEYS[name]
    down = {"type": "keyDown", "key": name, "code": dom_code, "windowsVirtualKeyCode": code}
    if text:
        down["text"] = text
    await page.call("Input.dispatchKeyEvent", **down)
    await page.call("Input.dispatchKeyEvent", type="keyUp", key=name, code=dom_code, windowsVirtualKeyCode=code)


def encoder(delta):
    return ["/api/encoder", {"delta": delta}]


def ok_key(action):
    return ["/api/key", {"key": "ok", "action": action}]


async def drive(browser, panel_port):
    page = await browser.page()
    try:
        await page.navigate(f"http://127.0.0.1:{panel_port}/")
        await page.wait_for("document.readyState === 'complete' && !!document.querySelector('#encoder button')",
                            "the page")
        await page.evaluate(RECORD)
        upper, lower = "#encoder button:first-of-type", "#encoder button:last-of-type"
        arrows = await page.evaluate("[...document.querySelectorAll('#encoder button')].map((b) => b.textContent)")
        if arrows != ["\u25b2", "\u25bc"]:
            raise Failure(f"the encoder's buttons read {arrows}")
        await click(page, upper)
        if (got := await sent(page, 1, "the upper arrow")) != [encoder(-1)]:
            raise Failure(f"the upper arrow sent {got}")
        await click(page, lower)
        if (got := await sent(page, 1, "the lower arrow")) != [encoder(1)]:
            raise Failure(f"the lower arrow sent {got}")
        # The lower arrow was clicked last: the keys are still the device's.
        await key(page, "ArrowUp")
        if (got := await sent(page, 1, "ArrowUp after a click")) != [encoder(-1)]:
            raise Failure(f"ArrowUp after a click sent {got}")
        await key(page, "ArrowDown")
        if (got := await sent(page, 1, "ArrowDown after a click")) != [encoder(1)]:
            raise Failure(f"ArrowDown after a click sent {got}")
        await key(page, "Enter")
        if (got := await sent(page, 2, "Enter after a click")) != [ok_key("press"), ok_key("release")]:
            raise Failure(f"Enter after a click sent {got}")
        # A radio of the mode switch, clicked: the arrows do not move the switch.
        await click(page, "#switch label:nth-of-type(5)")
        await sent(page, 1, "the switch set to Settings")
        await key(page, "ArrowDown")
        if (got := await sent(page, 1, "ArrowDown after the switch")) != [encoder(1)]:
            raise Failure(f"ArrowDown after the switch sent {got}")
    finally:
        await browser.close_page()


def main():
    chromium, profile, panel_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    return run_check(drive, chromium, profile, (panel_port,), "panel keys check failed",
                     "panel: the arrows turn the way they point, the keys stay the device's after a click")


if __name__ == "__main__":
    sys.exit(main())
