#!/usr/bin/env python3
"""Prints the benchmark table: medians, kivo/peer ratios and the targets."""
import json
import os
import sys

results, cores, files_small, argon_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])


def medians(name):
    with open(os.path.join(results, name + ".json")) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def peak(name):
    with open(os.path.join(results, name)) as f:
        return int(f.read().split()[-1]) / 1024


first, rerun, touched, restore, enc = (medians(n) for n in ("first", "rerun", "touched", "restore", "encrypted"))
encrypted_floor = files_small * argon_ms / 1000 / cores
rows = [
    ("plain first backup", first["kivo"], "rsync by hand", first["rsync"], 1.0),
    ("plain first backup", first["kivo"], "restic", first["restic"], 0.4),
    ("plain first backup", first["kivo"], "borg", first["borg"], None),
    ("unchanged re-run", rerun["kivo"], "floor (list + SHA-256)", rerun["floor"], 1.5),
    ("unchanged re-run", rerun["kivo"], "borg", rerun["borg"], 1.0),
    ("unchanged re-run", rerun["kivo"], "restic", rerun["restic"], None),
    ("unchanged re-run", rerun["kivo"], "rsync by hand", rerun["rsync"], None),
    ("1% touched re-run", touched["kivo"], "borg", touched["borg"], None),
    ("1% touched re-run", touched["kivo"], "restic", touched["restic"], None),
    ("restore", restore["kivo"], "restic", restore["restic"], 0.5),
    ("restore", restore["kivo"], "borg", restore["borg"], None),
    ("encrypted first run", enc["kivo-encrypted-first"], "files x Argon2id / cores", encrypted_floor, 1.15),
    ("encrypted restore", enc["kivo-encrypted-restore"], "files x Argon2id / cores", encrypted_floor, 1.15),
]
print()
print(f"| scenario | kivo (s) | peer | peer (s) | kivo/peer | target |")
print(f"|---|---|---|---|---|---|")
for scenario, k, peer, p, target in rows:
    ratio = k / p if p else float("inf")
    verdict = "" if target is None else (f"<= {target:g} " + ("ok" if ratio <= target else "MISSED"))
    print(f"| {scenario} | {k:.3f} | {peer} | {p:.3f} | {ratio:.2f} | {verdict} |")
print()
print(f"Peak resident memory: first run of the tree {peak('peak-tree.txt'):.1f} MiB; with a 2 GiB file: "
      f"plain run {peak('peak-plain.txt'):.1f} MiB, plain restore {peak('peak-plain-restore.txt'):.1f} MiB, "
      f"encrypted run {peak('peak-encrypted.txt'):.1f} MiB, encrypted restore {peak('peak-restore.txt'):.1f} MiB")
print(f"Encrypted tree: {files_small} files; one Argon2id derivation (libsodium) {argon_ms:.1f} ms; {cores} cores")
