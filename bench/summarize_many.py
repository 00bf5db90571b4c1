#!/usr/bin/env python3
"""Prints the large-tree rows of the benchmark table (bench/large_tree's
results) on their own: bench/run --only large.

usage: summarize_many.py RESULTS
"""
import json
import os
import sys

results = sys.argv[1]


def medians(name):
    with open(os.path.join(results, name + ".json")) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def number(name):
    with open(os.path.join(results, name)) as f:
        return int(f.read().split()[-1])


first, rerun = medians("many-first"), medians("many-rerun")
many = number("many-files.txt")
rows = [
    (f"{many:,} files: first backup", first["kivo"], "rsync by hand", first["rsync"], None),
    (f"{many:,} files: first backup", first["kivo"], "restic", first["restic"], None),
    (f"{many:,} files: first backup", first["kivo"], "borg", first["borg"], None),
    (f"{many:,} files: unchanged re-run", rerun["kivo"], "floor (list + SHA-256)", rerun["floor"], 1.5),
    (f"{many:,} files: unchanged re-run", rerun["kivo"], "restic", rerun["restic"], None),
    (f"{many:,} files: unchanged re-run", rerun["kivo"], "borg", rerun["borg"], None),
    (f"{many:,} files: unchanged re-run", rerun["kivo"], "rsync by hand", rerun["rsync"], None),
]
print()
print("| scenario | kivo (s) | peer | peer (s) | kivo/peer | target |")
print("|---|---|---|---|---|---|")
for scenario, k, peer, p, target in rows:
    ratio = k / p if p else float("inf")
    verdict = "" if target is None else (f"<= {target:g} " + ("ok" if ratio <= target else "MISSED"))
    print(f"| {scenario} | {k:.3f} | {peer} | {p:.3f} | {ratio:.2f} | {verdict} |")
print()
first_peak = number("peak-many-first.txt") / 1024
rerun_peak = number("peak-many-rerun.txt") / 1024
budget = 256 if many >= 1000000 else None
print(f"{many:,} files: peak memory first run {first_peak:.1f} MiB, unchanged re-run {rerun_peak:.1f} MiB "
      f"({max(first_peak, rerun_peak) * 1048576 / many:.0f} bytes per file)"
      + (f", target < {budget} MiB " + ("ok" if max(first_peak, rerun_peak) < budget else "MISSED") if budget else "")
      + f"; catalog {number('many-catalog.txt') / 1048576:.1f} MiB.")
