#!/usr/bin/python3
"""status-stream-bench: the state stream as WebSocket clients on the computer receive it, from the
simulator on the real clock: state messages per second to 1, 4 and 5 clients (the fifth is
refused: it gets its one error message), and for each display the screen frames per second and
bytes per frame while the screens animate (the encoder turns the menus every 50 ms).

    /usr/bin/python3 tools/benchmarks/status_stream_bench.py [--seconds N] [--build build]

It needs the build tree's simulator and the Python classes of the stream (target
state_stream_python).

Prints one line per figure. Not a test: nothing is checked."""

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
        self.panel_port, shell, cli, self.http_port = ports
        self.lines = []
        self.proc = subprocess.Popen([sim, "--state", self.state, "--panel-port", str(self.panel_port),
                                      "--shell-port", str(shell), "--cli-port", str(cli),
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


async def run(device, clients, seconds):
    url = "ws://127.0.0.1:%d/api/status/ws" % device.http_port
    results = []
    tasks = [asyncio.ensure_future(client(url, seconds, results)) for _ in range(clients)]
    await asyncio.sleep(0.2)
    await turn_encoder(device.panel_port, seconds)
    await asyncio.gather(*tasks)
    return results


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
            print("state messages/s, %d client(s): %s per served client (mean %.1f, total %.1f), %d refused" % (
                count, " ".join("%.1f" % m for m in per_client),
                sum(per_client) / max(1, len(per_client)), sum(per_client), refused))
            if count == 1:
                for screen, name in ((0, "front 72x16"), (1, "back 160x80")):
                    frames, size = served[0][1][screen]
                    print("screen frames, %s: %.1f frames/s (16 ms refresh: %.1f/s), %.0f bytes/frame" % (
                        name, frames / args.seconds, 1000 / 16, size / frames if frames else 0))
            time.sleep(1)
    finally:
        device.close()


if __name__ == "__main__":
    main()
