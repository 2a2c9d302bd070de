#!/usr/bin/env python3
"""The report's time and memory, and its page in Chromium.

  bench/report_bench.py SERVER [SERVER ...] [--domsim NAME=PATH ...] [--rounds N]
                        [--page] [--shots DIR] [--goal-mb 200]

For each server folder (made with `domsim generate DIR --mailfiles N --docs D` and surveyed
with `domsim load DIR quorvel -d -R -O -a`) and each domsim build, runs `domsim report SERVER
--html --csv --csv-years` N times (default 3; the first run warms the file cache, the best of
all counts) and prints wall time, peak RSS (ru_maxrss, from /usr/bin/time) and the peak of
private memory (RssAnon, sampled every 2 ms from /proc). RSS also counts the pages of
quorvel.nsf that the emulated store maps read-only; the private peak is what the report itself
holds. The last build named is checked against the goal: peak RSS under --goal-mb at every
server.

--page opens the last build's page of each server in headless Chromium (DevTools protocol on a
pipe): page size, load time (navigation to the load event, and to the table's first rows),
print to PDF (time and pages, A4 landscape as the page asks); --shots DIR saves screenshots
at 1,400 and 390 px wide: the top of the page (totals and charts, at most 3,600 px) and the
table with its first row opened (at most 2,200 px).
"""
import argparse
import base64
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def peak_private(pid, stop, out):
    peak = 0
    while not stop.is_set():
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            break
        time.sleep(0.002)
    out.append(peak)


def run_report(domsim, server, workdir):
    outputs = [os.path.join(workdir, n) for n in ("report.html", "report.csv", "years.csv")]
    cmd = ["/usr/bin/time", "-f", "%e %M", domsim, "report", server, "--html", outputs[0], "--csv", outputs[1],
           "--csv-years", outputs[2]]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # /usr/bin/time's child is domsim: sample the child's memory.
    child = None
    for _ in range(500):
        try:
            kids = open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split()
        except OSError:
            kids = []
        if kids:
            child = int(kids[0])
            break
        time.sleep(0.001)
    stop, peak = threading.Event(), []
    sampler = threading.Thread(target=peak_private, args=(child, stop, peak)) if child else None
    if sampler:
        sampler.start()
    _, err = proc.communicate()
    stop.set()
    if sampler:
        sampler.join()
    if proc.returncode != 0:
        sys.exit(f"{domsim} report {server} failed: {err}")
    seconds, rss = err.strip().splitlines()[-1].split()
    return float(seconds), int(rss) / 1024, (peak[0] / 1024 if peak else float("nan")), outputs[0]


class Chromium:
    def __init__(self, program):
        self.profile = tempfile.mkdtemp(prefix="report-bench-")
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        args = [program, "--headless", "--disable-gpu", "--no-first-run", "--disable-extensions", "--hide-scrollbars",
                "--remote-debugging-pipe", "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")

        def fds():  # in the child: the command pipe on 3, the reply pipe on 4
            a, b = os.dup(to_r), os.dup(from_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=fds, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(to_r)
        os.close(from_w)
        self.out, self.inp = to_w, from_r
        self.buffer, self.next_id, self.session, self.events = b"", 1, None, []

    def _read(self, timeout=600):
        deadline = time.time() + timeout
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.inp], [], [], max(0, deadline - time.time()))
            if not ready:
                raise RuntimeError("the browser did not answer in time")
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, browser=False):
        ident = self.next_id
        self.next_id += 1
        command = {"id": ident, "method": method, "params": params or {}}
        if self.session and not browser:
            command["sessionId"] = self.session
        os.write(self.out, json.dumps(command).encode() + b"\0")
        while True:
            m = self._read()
            if m.get("id") == ident:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    def wait(self, method):
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    del self.events[i]
                    return
            self.events.append(self._read())

    def open(self, width, height):
        target = self.call("Target.createTarget", {"url": "about:blank"}, True)
        self.session = self.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True}, True)["sessionId"]
        self.call("Page.enable")
        self.resize(width, height)

    def resize(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        return r["result"].get("value")

    def close(self):
        try:
            os.write(self.out, json.dumps({"id": self.next_id, "method": "Browser.close"}).encode() + b"\0")
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


def page_figures(chromium, html, name, shots):
    c = Chromium(chromium)
    try:
        c.open(1400, 2400)
        url = "file://" + os.path.abspath(html)
        start = time.time()
        c.call("Page.navigate", {"url": url})
        c.wait("Page.loadEventFired")
        load = time.time() - start
        rows = c.evaluate("document.querySelectorAll('#mailboxes tbody tr').length")
        timing = c.evaluate("performance.getEntriesByType('navigation')[0].loadEventEnd")
        print(f"  page {os.path.getsize(html) / 1e6:.1f} MB, load event {load:.2f} s wall "
              f"({timing / 1000:.2f} s in the page), {rows} rows shown")
        if shots:
            for width in (1400, 390):
                c.resize(width, 2400)
                time.sleep(0.3)
                # The top of the page (totals and charts), then the table with its first row open.
                c.evaluate("document.querySelector('#mailboxes tbody tr').click(); window.scrollTo(0,0)")
                box = c.evaluate("(function(){var r=document.getElementById('list').getBoundingClientRect();"
                                 "return [r.top+scrollY, r.height, document.documentElement.scrollHeight];})()")
                parts = [("", 0, min(box[0], 3600)), ("-table", box[0], min(box[1], 2200))]
                for suffix, top, height in parts:
                    shot = c.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True,
                                                             "clip": {"x": 0, "y": top, "width": width, "height": height,
                                                                      "scale": 1}})
                    path = os.path.join(shots, f"{name}-{width}{suffix}.png")
                    with open(path, "wb") as f:
                        f.write(base64.b64decode(shot["data"]))
                    print(f"  screenshot {path} ({os.path.getsize(path) // 1024} KB)")
            c.resize(1400, 2400)
        start = time.time()
        pdf = base64.b64decode(c.call("Page.printToPDF", {"preferCSSPageSize": True})["data"])
        took = time.time() - start
        pages = len(re.findall(rb"/Type /Page[^s]", pdf))
        print(f"  print to PDF: {took:.2f} s, {pages} pages, {len(pdf) / 1e6:.2f} MB")
    finally:
        c.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("servers", nargs="+")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--domsim", action="append", help="NAME=PATH of a domsim build (default: this build)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--page", action="store_true")
    ap.add_argument("--shots")
    ap.add_argument("--goal-mb", type=float, default=200)
    ap.add_argument("--chromium", default=os.environ.get("QUORVEL_CHROMIUM") or shutil.which("chromium") or "")
    a = ap.parse_args()
    builds = [d.split("=", 1) for d in a.domsim] if a.domsim else [["this build", os.path.join(here, "..", "build", "bin", "domsim")]]
    met = True
    for server in a.servers:
        print(server)
        for name, domsim in builds:
            work = tempfile.mkdtemp(prefix="report-bench-")
            runs = [run_report(domsim, server, work) for _ in range(a.rounds)]
            best = min(r[0] for r in runs)
            rss = max(r[1] for r in runs)
            private = max(r[2] for r in runs)
            print(f"  {name}: best {best:.2f} s of {a.rounds} (" + ", ".join(f"{r[0]:.2f}" for r in runs) +
                  f"), peak RSS {rss:.0f} MB, peak private {private:.0f} MB")
            if name == builds[-1][0]:
                met = met and rss < a.goal_mb
                if a.page or a.shots:
                    if a.shots:
                        os.makedirs(a.shots, exist_ok=True)
                    page_figures(a.chromium, runs[-1][3], os.path.basename(os.path.normpath(server)), a.shots)
            shutil.rmtree(work, ignore_errors=True)
    print(f"goal: peak RSS under {a.goal_mb:.0f} MB: {'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
