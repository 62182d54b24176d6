#!/usr/bin/env python3
"""Measures the page bridge's round trip in the real app.

Starts WebKitWebDriver, opens a session that launches `orvex --automation`, waits for the page
API, then runs in the page: a warm-up, then N sequential `window.orvex.invoke('get_app_version')`
calls, each timed with performance.now(). Prints one JSON object on stdout:

  {"calls": N, "median_ms": ..., "p90_ms": ..., "mean_ms": ..., "clock_step_ms": ..., "method": ...}

When the page clock is coarser than 10 microseconds (WebKitGTK rounds performance.now() to
1 ms), timing single calls would mostly read 0 or one clock step, so the N calls are timed in
batches of 25 sequential calls instead: each batch starts on a clock edge, its end reading is
corrected by half a step, and its mean per call is one sample ("method": "batches of 25").
The median is then the median of those per-call means (resolution: one clock step / 25), and
"mean_ms" is the total time of all N calls divided by N.

  bridge_roundtrip.py --app <path to orvex> [--calls 1000] [--driver WebKitWebDriver]

Needs an X display (run it inside scripts/with-session).
"""

import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def call(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise RuntimeError(f"{method} {path}: HTTP {error.code}: {detail}") from None


HERE = os.path.dirname(os.path.abspath(__file__))

# Runs in the page. arguments: [calls, warm-up calls, done callback]
PAGE_CALL = r"""
const [calls, warmup, done] = arguments;
measureRoundTrip(() => window.orvex.invoke('get_app_version'), calls, warmup)
  .then((result) => done(result), (error) => done({ error: String((error && error.stack) || error) }));
"""


def wait_until_ready(wd, seconds=20):
    """Waits until WebKitWebDriver answers /status with ready."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            if wd.call("GET", "/status", timeout=2).get("ready"):
                return
        except (urllib.error.URLError, ConnectionError, RuntimeError):
            pass
        if time.monotonic() > deadline:
            raise RuntimeError("WebKitWebDriver did not become ready")
        time.sleep(0.1)


def summary(result):
    """The figures of one measureRoundTrip result (see roundtrip.js)."""
    samples = sorted(result["samples"])
    batch = result["batch"]
    calls = len(samples) * batch
    return {
        "calls": calls,
        "median_ms": statistics.median(samples),
        "p90_ms": samples[int(0.9 * (len(samples) - 1))],
        "mean_ms": result["total"] / calls,
        "clock_step_ms": result["step"],
        "method": "single calls" if batch == 1 else f"batches of {batch}",
        "answer": result["check"],
    }

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--warmup", type=int, default=100)
    parser.add_argument("--driver", default="WebKitWebDriver")
    args = parser.parse_args()

    port = free_port()
    driver_log = open(os.devnull, "w")
    driver = subprocess.Popen([args.driver, f"--port={port}"], stdout=driver_log, stderr=driver_log)
    wd = WebDriver(port)
    session = None
    app_pid = None
    try:
        wait_until_ready(wd)

        capabilities = {
            "browserName": "orvex",
            "webkitgtk:browserOptions": {"binary": os.path.abspath(args.app), "args": ["--automation"]},
        }
        created = wd.call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        session = created["sessionId"]
        base = f"/session/{session}"
        app_pid = find_app_pid(os.path.abspath(args.app), driver.pid)
        wd.call("POST", base + "/timeouts", {"script": 120000})

        deadline = time.monotonic() + 30
        while not wd.call("POST", base + "/execute/sync",
                          {"script": "return !!(window.orvex && document.querySelector('#main'));",
                           "args": []}):
            if time.monotonic() > deadline:
                raise RuntimeError("the page API did not appear")
            time.sleep(0.1)

        with open(os.path.join(HERE, "roundtrip.js")) as source:
            script = source.read() + PAGE_CALL
        result = wd.call("POST", base + "/execute/async",
                         {"script": script, "args": [args.calls, args.warmup]}, timeout=180)
        if "error" in result:
            raise RuntimeError("in the page: " + result["error"])
        out = summary(result)
        print(json.dumps(out))
        return 0
    finally:
        end_session(wd, session, app_pid, driver)


def end_session(wd, session, app_pid, driver):
    """Ends the WebDriver session (if one was made), the app and the driver."""
    if session:
        try:
            wd.call("DELETE", f"/session/{session}", timeout=10)
        except Exception:  # the session may already be gone; the app is ended below
            pass
    if app_pid:
        end_pid(app_pid)
    driver.send_signal(signal.SIGTERM)
    try:
        driver.wait(5)
    except subprocess.TimeoutExpired:
        driver.kill()
        driver.wait()


def find_app_pid(app_path, driver_pid):
    """The app process the driver launched: a child of the driver running app_path."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
            exe = os.readlink(f"/proc/{entry}/exe")
        except (OSError, ValueError, IndexError):
            continue
        if ppid == driver_pid and os.path.realpath(exe) == os.path.realpath(app_path):
            return int(entry)
    return None


def alive(pid):
    """True while the process exists and has not exited (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def end_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if not alive(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


if __name__ == "__main__":
    sys.exit(main())
