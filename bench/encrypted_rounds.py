#!/usr/bin/env python3
"""Times the encrypted rows round by round.

usage: encrypted_rounds.py KIVO ARGON2_TIME WORK PASSWORD FILES RUNS OUT_JSON

Each round runs, one after the other, a first run of the encrypted tree (its
archived copies removed), a restore of it, `argon2_time --derive FILES` (as
many key derivations as the tree has files, on every core, nothing else) and
fifteen single derivations, whose fastest makes the round's floor (FILES x
fastest / cores). Taking them in turn, rather than all runs of one and then
all of the next, lets a machine whose speed drifts from minute to minute
(other guests on it) move them alike. Every command starts after `sync`, so
none waits for another's writes. A first round warms up and is not counted.
Writes to OUT_JSON, per command, the median time, the times, and the median
of its per-round ratios to the round's floor and to the round's derivations
alone; and the floors and fastest single derivations of the rounds.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

kivo, argon2_time, work, password, files, runs, out = sys.argv[1:8]
runs = int(runs)
archive = os.path.join(work, "archive", "small")
restored = os.path.join(work, "restored-small")
commands = [
    ("kivo-encrypted-first", archive, [kivo, "run", "--repo", "small", "--password", password]),
    ("kivo-encrypted-restore", restored,
     [kivo, "restore", "--repo", "small", "--dest", restored, "--password", password]),
    ("derivations-alone", None, [argon2_time, "--derive", files]),
]


def timed(removed, command):
    if removed:
        shutil.rmtree(removed, ignore_errors=True)
    subprocess.run(["sync"], check=True)
    began = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - began


def fastest_single_ms():
    printed = subprocess.run([argon2_time, "--kivo", "15"], check=True, capture_output=True,
                             text=True).stdout
    return float(printed.split()[0])


times = {name: [] for name, _, _ in commands}
single_ms, floors = [], []
for round_number in range(runs + 1):
    for name, removed, command in commands:
        took = timed(removed, command)
        if round_number > 0:
            times[name].append(took)
    fastest = fastest_single_ms()
    if round_number > 0:
        single_ms.append(fastest)
        floors.append(int(files) * fastest / 1000 / len(os.sched_getaffinity(0)))
        print(f"round {round_number}: " + ", ".join(f"{n} {t[-1]:.3f} s" for n, t in times.items()) +
              f", fastest single derivation {fastest:.2f} ms", file=sys.stderr)
alone = times["derivations-alone"]


def ratio(t, to):
    return statistics.median(a / b for a, b in zip(t, to))


with open(out, "w") as f:
    json.dump({"results": [{"command": name, "median": statistics.median(t), "times": t,
                            "to_floor": ratio(t, floors), "to_alone": ratio(t, alone)}
                           for name, t in times.items()],
               "floor": statistics.median(floors), "floors": floors, "single_ms": single_ms}, f)
