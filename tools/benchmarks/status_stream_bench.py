#!/usr/bin/python3
"""status-stream-bench: the state stream as WebSocket clients on the computer receive it, from the
simulator on the real clock: state messages per second to 1, 4 and 5 clients (the fifth is
refused: it gets its one error message) and both displays' frames while the encoder turns the
menus every 50 ms; then, with one client, the screen frames per second and bytes per frame of
both displays while the device plays an animation of its own, each on a freshly booted device
(the debug flag set from the shell, the app opened with "loader open"):

- the Lottie Player's wave on the front (72x16);
- the power-on animation on the back (148x80 of the 160x80), in the AnimationPlayer;
- the back's spinner (16x16), in the AnimationPlayer.

    /usr/bin/python3 tools/benchmarks/status_stream_bench.py [--seconds N] [--build build]

It needs the build tree's simulator and the Python classes of the stream (target
state_stream_python).

Prints one line per figure. Not a test, but it fails (exit status 1) when what it measures did not
happen: no client served, the app not started, or no frame of the animated display."""

import argparse
import asyncio
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def build_dir():
    for i, arg in enumerate(sys.argv):
        if arg == "--build" and i + 1 < len(sys.argv):
            return sys.argv[i + 1]
    return "build"


sys.path.insert(0, os.path.join(build_dir(), "tests", "status_stream_client", "proto_py"))

import websockets  # noqa: E402
import websockets.exceptions  # noqa: E402
import zlb_state_pb2  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def panel(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b"{}")


class Device:
    def __init__(self, sim):
        self.state = tempfile.mkdtemp(prefix="zoltbar-bench-")
        ports = set()
        while len(ports) < 4:
            ports.add(free_port())
        self.panel_port, self.shell_port, cli, self.http_port = ports
        self.lines = []
        self.proc = subprocess.Popen([sim, "--state", self.state, "--panel-port", str(self.panel_port),
                                      "--shell-port", str(self.shell_port), "--cli-port", str(cli),
                                      "--http-port", str(self.http_port)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace"))

    def wait_for(self, text, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines):
                return
            time.sleep(0.05)
        raise SystemExit("the device never printed %r" % text)

    def shell(self, *commands):
        """Types each command into the device's shell, a moment apart."""
        with socket.create_connection(("127.0.0.1", self.shell_port), timeout=10) as s:
            for command in commands:
                s.sendall(command.encode() + b"\r\n")
                time.sleep(0.5)

    def close(self):
        self.proc.send_signal(2)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.state, ignore_errors=True)


async def client(url, seconds, results):
    messages = 0
    frames = {0: [0, 0], 1: [0, 0]}  # screen: [count, bytes]
    refused = False
    async with websockets.connect(url, ping_interval=None, max_size=None) as ws:
        try:
            await ws.send(json.dumps({"enable": True}))
        except websockets.exceptions.ConnectionClosed:
            pass  # the refused client: its one message is still to be read
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            try:
                data = await asyncio.wait_for(ws.recv(), left)
            except (asyncio.TimeoutError, websockets.exceptions.ConnectionClosed):
                break
            state = zlb_state_pb2.State()
            state.ParseFromString(data)
            if state.HasField("error"):
                refused = True
                continue
            messages += 1
            for update in state.updates:
                if update.WhichOneof("state") == "frame":
                    frames[update.frame.screen][0] += 1
                    frames[update.frame.screen][1] += len(update.frame.data)
    results.append((messages, frames, refused))


async def turn_encoder(port, seconds):
    loop = asyncio.get_running_loop()
    end = time.monotonic() + seconds
    delta = 1
    while time.monotonic() < end:
        await loop.run_in_executor(None, panel, port, "POST", "/api/encoder", {"delta": delta})
        delta = -delta if time.monotonic() % 2 < 0.05 else delta
        await asyncio.sleep(0.05)


async def run(device, clients, seconds, encoder=True):
    url = "ws://127.0.0.1:%d/api/status/ws" % device.http_port
    results = []
    tasks = [asyncio.ensure_future(client(url, seconds, results)) for _ in range(clients)]
    await asyncio.sleep(0.2)
    if encoder:
        await turn_encoder(device.panel_port, seconds)
    await asyncio.gather(*tasks)
    return results


SCREENS = ((0, "front 72x16"), (1, "back 160x80"))

# What the device plays by itself: the name the loader starts, the shell command, the display
# that animates.
ANIMATIONS = (
    ("the Lottie Player's wave", "Lottie Player", "loader open lottie_player", 0),
    ("the power-on animation (148x80)", "AnimationPlayer",
     "loader open animation_player back:/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim", 1),
    ("the spinner (16x16)", "AnimationPlayer",
     "loader open animation_player back:/ext/apps_assets/shared/animations/spinner_back_16x16.anim", 1),
)


def frame_line(what, name, frames, size, seconds):
    return "screen frames, %s, %s: %.1f frames/s (16 ms refresh: %.1f/s), %.0f bytes/frame" % (
        what, name, frames / seconds, 1000 / 16, size / frames if frames else 0)


def measure_animation(sim, seconds, what, app, command, screen):
    device = Device(sim)
    try:
        device.wait_for("Listening on http://0.0.0.0:80")
        device.shell("sysctl debug 1", command)
        device.wait_for("Starting " + app, 30)
        time.sleep(1)
        failed = [line for line in device.lines if "Failed to load animation" in line]
        if failed:
            raise SystemExit("%s: the app could not load the animation: %s" % (what, failed[0].strip()))
        results = asyncio.run(run(device, 1, seconds, encoder=False))
        if not results or results[0][2] or results[0][0] == 0:
            raise SystemExit("%s: the stream's client got no state message" % what)
        frames = results[0][1]
        for number, name in SCREENS:
            print(frame_line(what, name, frames[number][0], frames[number][1], seconds))
        if frames[screen][0] == 0:
            raise SystemExit("%s: no frame of the %s display came" % (what, SCREENS[screen][1]))
    finally:
        device.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    device = Device(os.path.join(args.build, "zoltbar-sim"))
    try:
        device.wait_for("Listening on http://0.0.0.0:80")
        for count in (1, 4, 5):
            results = asyncio.run(run(device, count, args.seconds))
            served = [r for r in results if not r[2]]
            refused = len(results) - len(served)
            per_client = [r[0] / args.seconds for r in served]
            if len(served) != min(count, 4) or min(per_client) == 0:
                raise SystemExit("%d client(s): %d served (messages/s %s), %d refused" % (
                    count, len(served), per_client, refused))
            print("state messages/s, %d client(s): %s per served client (mean %.1f, total %.1f), %d refused" % (
                count, " ".join("%.1f" % m for m in per_client),
                sum(per_client) / max(1, len(per_client)), sum(per_client), refused))
            if count == 1:
                for screen, name in SCREENS:
                    frames, size = served[0][1][screen]
                    print(frame_line("menus on the encoder", name, frames, size, args.seconds))
            time.sleep(1)
    finally:
        device.close()
    for what, app, command, screen in ANIMATIONS:
        measure_animation(os.path.join(args.build, "zoltbar-sim"), args.seconds, what, app, command, screen)


if __name__ == "__main__":
    main()
