#!/usr/bin/env python3
"""Streams a large body through `platform_fetch` into the real page, against curl.

Starts a loopback HTTP server (a child process running this script with --serve) that
answers GET /body with N MiB of seeded pseudo-random bytes (Content-Length set). Then:

  1. curl fetches the body to /dev/null (--curl-runs times; the median MiB/s is reported);
  2. the real app (`orvex --automation`, launched by WebKitWebDriver as bench/bridge_roundtrip.py
     does) runs in its page: `new window.orvex.Channel()`, then
     `window.orvex.invoke('platform_fetch', {req: {url}, onEvent: channel})`, and consumes the
     events as the front end will: each "chunk" event's `data.bytes` becomes a Uint8Array
     whose length is counted, up to "finished". Timed in the page (performance.now()).
  3. while it streams, /proc/<orvex pid>/status is sampled every 20 ms (VmRSS, VmHWM), and
     the CPU time of the host and of its WebKit web process is read before and after.

Afterwards the page measures its own ceiling: one chunk event as the host encodes it (16 KiB
of the same bytes) handed to the bridge's delivery function, repeated; and JSON.parse plus the engine's base64
Uint8Array of the same text, for comparison. Prints a table and one JSON
line (the last line of stdout) with every figure. A program, not a test: no assertion.

  bench_fetch.py [--app build/release/bin/orvex] [--mib 50] [--curl-runs 3] [--perf FILE]

Needs an X display: it re-runs itself inside scripts/with-session.
"""

import argparse
import base64
import http.server
import json
import os
import random
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
REPO = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import bridge_roundtrip as rt  # noqa: E402  (WebDriver, free_port, wait_until_ready, find_app_pid, end_session)

MIB = 1024 * 1024
PAGE_TARGET_MIBS = 30.0
RSS_TARGET_MIB = 4.0
BLOCK_SEED = 20240601


def body_block():
    """One MiB of seeded pseudo-random bytes; the body repeats it."""
    return random.Random(BLOCK_SEED).randbytes(MIB)


# ---- the loopback server (its own process, so it never competes for our GIL) ------------

def serve(port_file, mib):
    block = body_block()
    total = mib * MIB

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            if self.path != "/body":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(total))
            self.end_headers()
            view = memoryview(block)
            sent = 0
            try:
                while sent < total:
                    part = view[: min(MIB, total - sent)]
                    self.wfile.write(part)
                    sent += len(part)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


def start_server(mib, scratch):
    port_file = os.path.join(scratch, "port")
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", port_file, "--mib", str(mib)])
    deadline = time.monotonic() + 10
    while not os.path.exists(port_file):
        if time.monotonic() > deadline or process.poll() is not None:
            raise RuntimeError("the loopback server did not start")
        time.sleep(0.02)
    with open(port_file) as f:
        return process, int(f.read())


# ---- /proc readings -----------------------------------------------------------------------

def status_fields_kib(pid, fields):
    """{field: KiB} for the given /proc/<pid>/status fields that are present."""
    found = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name = line.split(":", 1)[0]
                if name in fields:
                    found[name] = int(line.split()[1])
    except OSError:
        pass
    return found


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def descendants(pid):
    """(pid, name) of every process below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
            name = text[text.index("(") + 1: text.rindex(")")]
            ppid = int(text.rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append((int(entry), name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


class Sampler(threading.Thread):
    """VmRSS of the host every 20 ms while running, with its anonymous and file-backed parts."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []  # (seconds since start, VmRSS KiB)
        self.parts = []  # (seconds since start, RssAnon KiB, RssFile KiB)
        self.running = True
        self.started = time.monotonic()

    def run(self):
        while self.running:
            fields = status_fields_kib(self.pid, ("VmRSS", "RssAnon", "RssFile"))
            now = time.monotonic() - self.started
            if "VmRSS" in fields:
                self.samples.append((now, fields["VmRSS"]))
            if "RssAnon" in fields and "RssFile" in fields:
                self.parts.append((now, fields["RssAnon"], fields["RssFile"]))
            time.sleep(0.02)


# ---- curl -----------------------------------------------------------------------------------

def curl_mibs(url, runs):
    speeds = []
    for _ in range(runs):
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}", url],
                              stdout=subprocess.PIPE, text=True, check=True)
        size, seconds = done.stdout.split()
        speeds.append(int(size) / MIB / float(seconds))
    return speeds


# ---- the page ---------------------------------------------------------------------------------

PAGE_STREAM = r"""
const [url, done] = arguments;
const channel = new window.orvex.Channel();
let bytes = 0, chunks = 0, maxChunk = 0, status = null, firstMs = null, invokeMs = null, settled = false;
const t0 = performance.now();
const finish = (extra) => {
  if (settled) return;
  settled = true;
  const ms = performance.now() - t0;
  // Let the command's own answer arrive too (it follows the last event).
  setTimeout(() => done(Object.assign({ bytes, chunks, maxChunk, status, firstMs, invokeMs, ms }, extra)), 50);
};
channel.onmessage = (message) => {
  if (message.event === 'chunk') {
    const view = message.data.bytes instanceof Uint8Array ? message.data.bytes : Uint8Array.from(message.data.bytes);
    bytes += view.length;
    chunks += 1;
    if (view.length > maxChunk) maxChunk = view.length;
  } else if (message.event === 'started') {
    status = message.data.status;
    firstMs = performance.now() - t0;
  } else if (message.event === 'finished') {
    finish({});
  } else if (message.event === 'error') {
    finish({ error: 'error event: ' + message.data.message });
  }
};
window.orvex.invoke('platform_fetch', { req: { url }, onEvent: channel }).then(
  () => { invokeMs = performance.now() - t0; },
  (error) => finish({ error: 'invoke: ' + String(error && error.message) }));
"""

# The page's own cost per chunk event, for one event text exactly as the host sends it,
# repeated for at least 1 s: through the bridge's delivery function into a channel (what the
# page pays per event today), and through plain JSON.parse plus the engine's base64 decoder,
# for comparison.
PAGE_CEILING = r"""
const [text, done] = arguments;
const time = (deliverOne) => {
  let bytes = 0, reps = 0;
  const t0 = performance.now();
  while (performance.now() - t0 < 1000) {
    bytes += deliverOne();
    reps += 1;
  }
  return { bytes, reps, ms: performance.now() - t0 };
};
const channel = new window.orvex.Channel();
let received = 0;
channel.onmessage = (message) => { received = message.data.bytes.length; };
const bridge = time(() => { window.__orvexDeliver(['channel', channel.id, text]); return received; });
const jsonParse = time(() => Uint8Array.fromBase64(JSON.parse(text).data.base64).length);
done({ bridge, jsonParse });
"""


def chunk_event(block, size):
    """A chunk event exactly as the host writes one (compact JSON, the bytes as padded base64)."""
    return '{"event":"chunk","data":{"base64":"' + base64.b64encode(block[:size]).decode() + '"}}'


def run_page(app, url, mib, perf_file, log):
    port = rt.free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=log, stderr=log)
    wd = rt.WebDriver(port)
    session = app_pid = perf = None
    try:
        rt.wait_until_ready(wd)
        capabilities = {
            "browserName": "orvex",
            "webkitgtk:browserOptions": {"binary": os.path.abspath(app), "args": ["--automation"]},
        }
        session = wd.call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})["sessionId"]
        base = f"/session/{session}"
        app_pid = rt.find_app_pid(os.path.abspath(app), driver.pid)
        if not app_pid:
            raise RuntimeError("could not find the app's pid")
        wd.call("POST", base + "/timeouts", {"script": 900000})
        deadline = time.monotonic() + 30
        while not wd.call("POST", base + "/execute/sync",
                          {"script": "return !!(window.orvex && document.querySelector('#main'));", "args": []}):
            if time.monotonic() > deadline:
                raise RuntimeError("the page API did not appear")
            time.sleep(0.1)
        time.sleep(1.0)  # let start-up work settle before the baseline

        web = [pid for pid, name in descendants(app_pid) if name.startswith("WebKitWebProces")]
        web_pid = web[0] if web else None
        sampler = Sampler(app_pid)
        sampler.start()
        time.sleep(0.5)
        baseline_kib = statistics.median(rss for _, rss in sampler.samples) if sampler.samples else 0
        anon_baseline_kib = statistics.median(anon for _, anon, _ in sampler.parts) if sampler.parts else 0
        file_baseline_kib = statistics.median(file for _, _, file in sampler.parts) if sampler.parts else 0
        hwm_before = status_kib(app_pid, "VmHWM")
        web_rss_before = status_kib(web_pid, "VmRSS") if web_pid else None
        cpu_before = (cpu_seconds(app_pid), cpu_seconds(web_pid) if web_pid else None)
        if perf_file:
            perf = subprocess.Popen(["perf", "record", "-g", "-o", perf_file, "-p", str(app_pid)],
                                    stdout=log, stderr=log)
            time.sleep(0.5)
        stream_start = time.monotonic() - sampler.started
        wall = time.monotonic()
        result = wd.call("POST", base + "/execute/async", {"script": PAGE_STREAM, "args": [url]}, timeout=900)
        wall = time.monotonic() - wall
        stream_end = time.monotonic() - sampler.started
        cpu_after = (cpu_seconds(app_pid), cpu_seconds(web_pid) if web_pid else None)
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait(30)
        time.sleep(2.0)
        sampler.running = False
        sampler.join()
        during = [rss for t, rss in sampler.samples if stream_start <= t <= stream_end]
        parts_during = [(anon, file) for t, anon, file in sampler.parts if stream_start <= t <= stream_end]
        after = [rss for t, rss in sampler.samples if t > stream_end + 1.5]
        figures = {
            "page": result,
            "wall_s": wall,
            "rss_baseline_kib": baseline_kib,
            "rss_peak_kib": max(during) if during else None,
            # The split of the growth: anonymous memory (what the stream allocates) and file
            # pages (libcurl and its libraries, opened at the first transfer).
            "rss_anon_growth_kib": max(a for a, _ in parts_during) - anon_baseline_kib if parts_during else None,
            "rss_file_growth_kib": max(f for _, f in parts_during) - file_baseline_kib if parts_during else None,
            "rss_after_kib": after[-1] if after else None,
            "hwm_before_kib": hwm_before,
            "hwm_after_kib": status_kib(app_pid, "VmHWM"),
            "rss_samples": len(during),
            "web_rss_before_kib": web_rss_before,
            "web_hwm_after_kib": status_kib(web_pid, "VmHWM") if web_pid else None,
            "host_cpu_s": (cpu_after[0] - cpu_before[0]) if None not in (cpu_after[0], cpu_before[0]) else None,
            "web_cpu_s": (cpu_after[1] - cpu_before[1]) if None not in (cpu_after[1], cpu_before[1]) else None,
        }

        block = body_block()
        event = chunk_event(block, 16384)
        ceiling = wd.call("POST", base + "/execute/async", {"script": PAGE_CEILING, "args": [event]},
                          timeout=60)
        figures["page_ceiling"] = ceiling
        figures["event_chars_per_byte"] = len(event) / 16384
        return figures
    finally:
        if perf and perf.poll() is None:
            perf.kill()
        rt.end_session(wd, session, app_pid, driver)


def verdict(ok):
    return "PASS" if ok else "MISS"


def main():
    parser = argparse.ArgumentParser(description="platform_fetch into the page against curl")
    parser.add_argument("--app", default=os.path.join(REPO, "build", "release", "bin", "orvex"))
    parser.add_argument("--mib", type=int, default=50)
    parser.add_argument("--curl-runs", type=int, default=3)
    parser.add_argument("--perf", help="record the host with perf (perf record -g) into this file")
    parser.add_argument("--serve", help=argparse.SUPPRESS)  # internal: run the loopback server
    args = parser.parse_args()

    if args.serve:
        serve(args.serve, args.mib)
        return 0
    if not os.path.exists(args.app):
        print(f"bench_fetch: missing {args.app}; build first (cmake --build --preset release --target orvex)",
              file=sys.stderr)
        return 1
    if shutil.which("curl") is None or shutil.which("WebKitWebDriver") is None:
        print("bench_fetch: needs curl and WebKitWebDriver (package webkit2gtk-driver)", file=sys.stderr)
        return 1
    if not os.environ.get("ORVEX_SESSION_INNER"):
        session = os.path.join(REPO, "scripts", "with-session")
        os.execv(session, [session, sys.executable, os.path.abspath(__file__), *sys.argv[1:]])

    scratch = os.path.join(os.environ.get("ORVEX_SESSION_DIR", "/tmp"), f"bench-fetch-{os.getpid()}")
    os.makedirs(scratch, exist_ok=True)
    log_path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.app))), "bench-fetch.log")
    server, port = start_server(args.mib, scratch)
    url = f"http://127.0.0.1:{port}/body"
    try:
        with open(log_path, "w") as log:
            print(f"bench_fetch: {args.mib} MiB from {url}; load average {os.getloadavg()[0]:.2f} "
                  f"{os.getloadavg()[1]:.2f}; cores {os.cpu_count()}", flush=True)
            curl_before = curl_mibs(url, args.curl_runs)
            print(f"  curl: {', '.join(f'{s:.0f}' for s in curl_before)} MiB/s", flush=True)
            print("  page: streaming through platform_fetch ...", flush=True)
            figures = run_page(args.app, url, args.mib, args.perf, log)
            curl_after = curl_mibs(url, 1)
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    page = figures["page"]
    if "error" in page:
        print(f"bench_fetch: the stream failed in the page: {page['error']}", file=sys.stderr)
        print(json.dumps(figures))
        return 1
    expected = args.mib * MIB
    if page["bytes"] != expected:
        print(f"bench_fetch: the page counted {page['bytes']} bytes, expected {expected}", file=sys.stderr)
    page_mibs = page["bytes"] / MIB / (page["ms"] / 1000)
    curl_all = curl_before + curl_after
    curl_median = statistics.median(curl_all)
    growth_mib = (figures["rss_peak_kib"] - figures["rss_baseline_kib"]) / 1024
    def rate(sample):
        return sample["bytes"] / MIB / (sample["ms"] / 1000)
    ceiling_mibs = rate(figures["page_ceiling"]["bridge"])
    json_parse_mibs = rate(figures["page_ceiling"]["jsonParse"])
    figures.update({"page_mibs": page_mibs, "curl_mibs": curl_median, "page_curl_ratio": page_mibs / curl_median,
                    "rss_growth_mib": growth_mib,
                    "page_ceiling_mibs": ceiling_mibs,
                    "page_ceiling_json_parse_mibs": json_parse_mibs, "curl_runs_mibs": curl_all,
                    "load_average": os.getloadavg()})

    rows = [
        ("into the page (MiB/s)", f"{page_mibs:.2f}", f">= {PAGE_TARGET_MIBS:.0f}", verdict(page_mibs >= PAGE_TARGET_MIBS)),
        ("curl, same body (MiB/s)", f"{curl_median:.0f}", "-", ""),
        ("page / curl", f"{page_mibs / curl_median:.4f}", "-", ""),
        ("host RSS growth while streaming (MiB)", f"{growth_mib:+.1f}", f"<= +{RSS_TARGET_MIB:.0f}",
         verdict(growth_mib <= RSS_TARGET_MIB)),
    ]
    print()
    for name, value, target, mark in rows:
        print(f"  {name:<40} {value:>10}  {target:>8}  {mark}")
    print()
    print(f"  page: {page['bytes']} bytes in {page['chunks']} chunk events (largest {page['maxChunk']} bytes), "
          f"{page['ms'] / 1000:.2f} s; first event at {page['firstMs']:.0f} ms; command answered at "
          f"{page['invokeMs'] if page['invokeMs'] is None else round(page['invokeMs'])} ms")
    print(f"  host RSS: baseline {figures['rss_baseline_kib'] / 1024:.1f} MiB, peak while streaming "
          f"{figures['rss_peak_kib'] / 1024:.1f} MiB ({figures['rss_samples']} samples), 2 s after "
          f"{figures['rss_after_kib'] / 1024:.1f} MiB; VmHWM {figures['hwm_before_kib'] / 1024:.1f} -> "
          f"{figures['hwm_after_kib'] / 1024:.1f} MiB")
    if figures["rss_anon_growth_kib"] is not None:
        print(f"  host RSS growth by kind: anonymous {figures['rss_anon_growth_kib'] / 1024:+.1f} MiB, "
              f"file pages {figures['rss_file_growth_kib'] / 1024:+.1f} MiB (libcurl is opened at the first transfer)")
    if figures["web_hwm_after_kib"]:
        print(f"  web process: VmRSS before {figures['web_rss_before_kib'] / 1024:.1f} MiB, VmHWM after "
              f"{figures['web_hwm_after_kib'] / 1024:.1f} MiB")
    print(f"  CPU during the stream: host {figures['host_cpu_s']:.2f} s, web process {figures['web_cpu_s']:.2f} s "
          f"(wall {figures['wall_s']:.2f} s)")
    print(f"  wire: a chunk event is {figures['event_chars_per_byte']:.2f} JSON characters per body byte; "
          f"the page alone takes them through its bridge at {ceiling_mibs:.1f} MiB/s "
          f"(JSON.parse + Uint8Array.fromBase64: {json_parse_mibs:.1f} MiB/s)")
    print(f"  curl runs: {', '.join(f'{s:.0f}' for s in curl_all)} MiB/s; load average at the end "
          f"{figures['load_average'][0]:.2f}")
    print(json.dumps(figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
