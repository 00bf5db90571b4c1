#!/usr/bin/env python3
"""Times one command on a quiet system and while another process has 1.5 GB of
unwritten data on the same file system, round by round (quiet, then busy):
before each busy run a writer (dd, no sync) leaves 1.5 GB dirty in a
temporary file beside the archive, which is deleted (its pages never written)
right after the run. Writes hyperfine-style JSON (command, median, times).

usage: busy_disk.py RESULT.json RUNS DIRTY_FOLDER PREPARE COMMAND
  PREPARE runs before every timed run (then `sync`, so both start alike).
"""
import json
import os
import statistics
import subprocess
import sys
import time

out, runs, folder, prepare, command = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
dirty_mib = 1536


def meminfo_dirty_mib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("Dirty:"):
                return int(line.split()[1]) // 1024
    return 0


def timed():
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


times = {"quiet": [], "busy": []}
dirty_seen = []
for _ in range(runs):
    for kind in ("quiet", "busy"):
        subprocess.run(prepare + " && sync", shell=True, check=True)
        if kind == "quiet":
            times[kind].append(timed())
            continue
        path = os.path.join(folder, f"dirty-{os.getpid()}.bin")
        try:
            # Written to the page cache only: dd ends before the disk has it.
            subprocess.run(["dd", "if=/dev/zero", f"of={path}", "bs=1M", f"count={dirty_mib}"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            dirty_seen.append(meminfo_dirty_mib())
            times[kind].append(timed())
        finally:
            if os.path.exists(path):
                os.remove(path)
with open(out, "w") as f:
    json.dump({"results": [{"command": kind, "median": statistics.median(values), "times": values}
                           for kind, values in times.items()],
               "dirty_mib_before_busy_runs": dirty_seen}, f)
print(f"quiet {statistics.median(times['quiet']):.3f} s, busy {statistics.median(times['busy']):.3f} s "
      f"(dirty before the busy runs: {dirty_seen} MiB)", file=sys.stderr)
