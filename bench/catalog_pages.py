#!/usr/bin/env python3
"""Counts the pages a command writes to the catalog: its pwrite64 calls (SQLite
writes the database file and its journal a page at a time), traced with
strace; the median of RUNS runs goes to RESULT as one number.

usage: catalog_pages.py RESULT RUNS COMMAND
"""
import statistics
import subprocess
import sys
import tempfile

out, runs, command = sys.argv[1], int(sys.argv[2]), sys.argv[3]
counts = []
for _ in range(runs):
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as trace:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=pwrite64", "-o", trace.name,
                        "sh", "-c", command], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # "% time, seconds, usecs/call, calls, [errors,] syscall"
        calls = [int(fields[3]) for fields in (line.split() for line in trace.read().splitlines())
                 if fields and fields[-1] == "pwrite64"]
        counts.append(calls[0] if calls else 0)
with open(out, "w") as f:
    f.write(f"{statistics.median(counts):.0f}\n")
