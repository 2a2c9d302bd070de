#!/usr/bin/env python3
"""Where a survey's time goes, by stage, on a server folder (e.g. one made by `domsim generate`).

    scripts/stage_profile.py [--build BUILD] [--run N] [--hz HZ] [--keep] SERVER

The server is copied to a scratch folder (SERVER itself is never changed); `domsim load COPY
quorvel -R -O -a` runs N-1 times (default N 3), then the N-th run is recorded with `perf record`
(CPU-clock samples with DWARF call stacks, user and kernel time). Each sample of the task counts
for the innermost stage function on its stack, so the stages add up to the run's CPU time.
Needs perf (Debian linux-perf).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The system's stage functions as perf names them; the innermost one on a stack wins.
STAGES = {
    "NotesDatabase::open": "opens (database open)",
    "DirectoryDatabase::open": "opens (database open)",
    "QuorvelDatabase::open": "opens (database open)",
    "BaseNotesDatabase::~BaseNotesDatabase": "closes (database close)",
    "BaseNotesFileNavigator::openDirectory": "listing (data directory)",
    "NotesFileNavigator::open": "listing (data directory)",
    "NotesFileNavigator::getSummary": "listing (data directory)",
    "buildWorkQueue": "work queue (directory reads)",
    "QuorvelInfo::setMailFileInfo": "mail file facts and profiles",
    "BaseNotesDatabase::getAllDocuments": "accounting (note ID list)",
    "accountDocuments": "accounting",
    "QuorvelDatabase::writeStatistics": "writers: statistics",
    "QuorvelDatabase::writeSummary": "writers: summary",
    "QuorvelDatabase::cleanEntries": "clean-up",
    "QuorvelDatabase::addAdditionalInfo": "additional information",
    "scanDataFolder": "data folder scan (its own part)",
    "StatusLine::setText": "status line",
    "StatusLine::setTextFormat": "status line",
    "logFormat": "console lines",
    "logText": "console lines",
    "logError": "console lines",
    "processWorkQueue": "processing loop (its own part)",
    "processMailFile": "processing loop (its own part)",
}
REST = "start-up, exit and the rest"
UNWOUND = "(stack not unwound to main)"


def survey(domsim, server, console):
    start = time.monotonic()
    with open(console, "w") as out:
        subprocess.run([domsim, "load", server, "quorvel", "-R", "-O", "-a"], stdout=out, check=True)
    return time.monotonic() - start


def stages_of(script_output):
    """Samples per stage and per platform operation (the innermost plat:: frame) from `perf
    script -F comm,ip,sym` output: a header line, then one tab-indented frame per line,
    innermost first."""
    counts, operations, stack = {}, {}, []

    def account():
        if stack:
            stage = next((STAGES[sym] for sym in stack if sym in STAGES), None)
            if stage is None:
                stage = REST if "main" in stack else UNWOUND
            counts[stage] = counts.get(stage, 0) + 1
            operation = next((sym for sym in stack if sym.startswith("plat::")), "(outside platform calls)")
            operations[operation] = operations.get(operation, 0) + 1

    for line in script_output:
        if line.startswith("\t"):
            parts = line.split(None, 1)
            stack.append(parts[1].strip() if len(parts) > 1 else "")
        else:
            account()
            stack = []
    account()
    return counts, operations


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(here, "build"))
    parser.add_argument("--run", type=int, default=3, help="the run to record (earlier runs are not recorded)")
    parser.add_argument("--hz", type=int, default=100, help="samples a second")
    parser.add_argument("--keep", action="store_true", help="keep the scratch copy and perf.data")
    parser.add_argument("server")
    a = parser.parse_args()
    domsim = os.path.join(a.build, "bin", "domsim")
    if not os.access(domsim, os.X_OK):
        sys.exit(f"no {domsim}: build first")
    if not os.path.isfile(os.path.join(a.server, "notes.ini")):
        sys.exit(f"{a.server} is no server folder")
    if not shutil.which("perf"):
        sys.exit("perf is not installed (Debian: linux-perf)")

    scratch = tempfile.mkdtemp(prefix="stage-profile.")
    try:
        server = os.path.join(scratch, "server")
        shutil.copytree(a.server, server, symlinks=True)
        os.sync()
        for i in range(1, a.run):
            print(f"run {i}: {survey(domsim, server, os.path.join(scratch, f'console-{i}.txt')):.2f} s", file=sys.stderr)
        data = os.path.join(scratch, "perf.data")
        start = time.monotonic()
        with open(os.path.join(scratch, f"console-{a.run}.txt"), "w") as out:
            # Without address randomisation: with it, perf's DWARF unwinding out of the shared
            # libraries failed for most samples in about half of the runs.
            subprocess.run(["setarch", "-R", "perf", "record", "-q", "-F", str(a.hz), "-e", "cpu-clock", "--call-graph", "dwarf,16384",
                            "-o", data, "--", domsim, "load", server, "quorvel", "-R", "-O", "-a"], stdout=out, check=True)
        print(f"run {a.run} (recorded, slower under perf): {time.monotonic() - start:.2f} s", file=sys.stderr)
        script = subprocess.Popen(["perf", "script", "-i", data, "--comm", "quorvel", "--no-inline", "-F", "comm,ip,sym"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        counts, operations = stages_of(script.stdout)
        script.wait()
    finally:
        if a.keep:
            print(f"kept {scratch}", file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    total = sum(counts.values())
    if total == 0:
        sys.exit("no samples of the task")
    print(f"{'stage':34} {'CPU s':>7} {'share':>6}")
    for name, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        print(f"{name:34} {n / a.hz:7.2f} {100.0 * n / total:5.1f}%")
    print(f"{'all':34} {total / a.hz:7.2f}  CPU-clock samples of the task at {a.hz} Hz, user and kernel")
    if counts.get(UNWOUND, 0) > total / 10:
        print("warning: many stacks were not unwound; the shares above are not reliable", file=sys.stderr)
    print(f"\n{'platform operation':34} {'CPU s':>7} {'share':>6}")
    for name, n in sorted(operations.items(), key=lambda kv: -kv[1])[:15]:
        print(f"{name:34} {n / a.hz:7.2f} {100.0 * n / total:5.1f}%")


if __name__ == "__main__":
    main()
