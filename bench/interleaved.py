#!/usr/bin/env python3
"""Times shell commands round by round, one after the other in each round, so
that a machine whose speed drifts moves them alike; writes hyperfine-style JSON
(command, median, times) for the summaries, with the processor time each took
(cpu_median: user plus system, which other guests' load moves far less).

usage: interleaved.py RESULT.json RUNS NAME COMMAND [NAME COMMAND ...]
"""
import json
import resource
import statistics
import subprocess
import sys
import time

out, runs, pairs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
commands = list(zip(pairs[0::2], pairs[1::2]))
times = {name: [] for name, _ in commands}
cpu = {name: [] for name, _ in commands}
for name, command in commands:  # warm-up
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(runs):
    for name, command in commands:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu[name].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
with open(out, "w") as f:
    json.dump({"results": [{"command": name, "median": statistics.median(times[name]), "times": times[name],
                            "cpu_median": statistics.median(cpu[name])}
                           for name, _ in commands]}, f)
