#!/usr/bin/python3
"""idle-sim-bench: what the simulator costs the host while the device sits idle. It starts the
simulator with a state folder of its own (a new device unless --state names one), waits for
"Startup complete", lets it sit for --settle seconds (halfway through it clicks the keys named by
--key through the panel: a new device plays its welcome animation until a key is pressed, and
`--key ok` ends it and leaves the Zolt menu on the screen), then reads over --seconds from /proc:

- the process's CPU time (user + system) as a share of one host CPU;
- every host thread's wake-ups (voluntary + involuntary context switches) and CPU, by name;
- the number of host threads and the load average before and after.

    /usr/bin/python3 tools/benchmarks/idle_sim_bench.py [--build build] [--clock real|stepped]
                                                        [--settle 30] [--seconds 20] [--state DIR]
                                                        [--key ok] [--top 15] [--goal-percent 5]

Prints one line per figure and the threads that woke most. Not a test: it fails (exit status 1)
only when it could not measure (the simulator did not boot or ended early); a share above
--goal-percent is printed as such."""

import argparse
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

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def free_ports(count):
    ports = set()
    while len(ports) < count:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            ports.add(s.getsockname()[1])
    return list(ports)


def process_cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def threads(pid):
    """tid -> (name, wake-ups, cpu ticks) of every host thread of the process."""
    result = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open("%s/%s/comm" % (base, tid)) as f:
                name = f.read().strip()
            switches = 0
            with open("%s/%s/status" % (base, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open("%s/%s/stat" % (base, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            result[int(tid)] = (name, switches, int(fields[11]) + int(fields[12]))
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended while it was read
    return result


def click(panel_port, key):
    body = json.dumps({"key": key, "action": "click"}).encode()
    request = urllib.request.Request("http://127.0.0.1:%d/api/key" % panel_port, data=body, method="POST")
    with urllib.request.urlopen(request, timeout=10) as reply:
        reply.read()


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split(" It starts")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--clock", choices=["real", "stepped"], default="real")
    parser.add_argument("--settle", type=float, default=30.0)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--state", help="state folder (default: a new one, removed afterwards)")
    parser.add_argument("--key", action="append", default=[], choices=["ok", "back", "start"],
                        help="a key to click halfway through the settling (again for more)")
    parser.add_argument("--top", type=int, default=15)
    parser.add_argument("--goal-percent", type=float, default=5.0)
    args = parser.parse_args()

    sim = os.path.join(args.build, "zoltbar-sim")
    own_state = args.state is None
    state = tempfile.mkdtemp(prefix="zoltbar-idle-") if own_state else args.state
    panel, shell, cli, http, wifi_cli, wifi_http = free_ports(6)
    command = [sim, "--state", state, "--clock", args.clock, "--panel-port", str(panel), "--shell-port", str(shell),
               "--cli-port", str(cli), "--http-port", str(http), "--wifi-cli-port", str(wifi_cli),
               "--wifi-http-port", str(wifi_http)]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    booted = threading.Event()

    def read():
        for raw in proc.stdout:
            if b"Startup complete" in raw:
                booted.set()

    threading.Thread(target=read, daemon=True).start()
    try:
        # In stepped time the clock stands still, but the boot runs up to its first wait on it.
        if not booted.wait(60):
            print("idle-sim-bench: the simulator never printed 'Startup complete'", file=sys.stderr)
            return 1
        # Halfway through the settling: a new board starts twice (its first start resets it).
        time.sleep(args.settle / 2)
        for key in args.key:
            click(panel, key)
            time.sleep(1)
        time.sleep(args.settle / 2)
        load_before = load_average()
        cpu_before, threads_before, t0 = process_cpu_ticks(proc.pid), threads(proc.pid), time.monotonic()
        time.sleep(args.seconds)
        cpu_after, threads_after, t1 = process_cpu_ticks(proc.pid), threads(proc.pid), time.monotonic()
        if proc.poll() is not None:
            print("idle-sim-bench: the simulator ended during the measurement (status %d)" % proc.returncode,
                  file=sys.stderr)
            return 1
        elapsed = t1 - t0
        share = 100.0 * (cpu_after - cpu_before) / CLOCK_TICKS / elapsed
        rows = []
        for tid, (name, switches, ticks) in threads_after.items():
            _, switches0, ticks0 = threads_before.get(tid, (name, 0, 0))
            rows.append((name, tid, (switches - switches0) / elapsed, 100.0 * (ticks - ticks0) / CLOCK_TICKS / elapsed))
        wakeups = sum(r[2] for r in rows)
        print("clock %s, keys clicked: %s, idle %.0f s after boot, measured %.1f s" %
              (args.clock, " ".join(args.key) or "none", args.settle, elapsed))
        print("cpu_percent_of_one_cpu %.1f%s" % (share, "" if share < args.goal_percent else
                                                   "  (above the goal of %.0f %%)" % args.goal_percent))
        print("host_wakeups_per_s %.0f" % wakeups)
        print("host_threads %d" % len(threads_after))
        print("load_average before %s, after %s" % (load_before, load_average()))
        print("%-16s %8s %12s %6s" % ("thread", "tid", "wake-ups/s", "cpu%"))
        for name, tid, rate, cpu in sorted(rows, key=lambda r: -r[2])[:args.top]:
            print("%-16s %8d %12.1f %6.2f" % (name, tid, rate, cpu))
        return 0
    finally:
        proc.send_signal(2)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if own_state:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
