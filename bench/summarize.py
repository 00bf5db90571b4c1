#!/usr/bin/env python3
"""Prints the benchmark table: medians, kivo/peer ratios and the targets."""
import json
import os
import sys

results, cores, files_small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def medians(name):
    with open(os.path.join(results, name + ".json")) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def peak(name):
    with open(os.path.join(results, name)) as f:
        return int(f.read().split()[-1]) / 1024


def number(name):
    with open(os.path.join(results, name)) as f:
        return float(f.read().split()[0])


# "way fastest_ms median_ms" per line; the floor is the fastest of all ways.
with open(os.path.join(results, "argon2.txt")) as f:
    argon2 = {way: (float(fast), float(median)) for way, fast, median in (line.split() for line in f)}
argon_ms = min(fast for fast, _ in argon2.values())

first, rerun, touched, restore, enc = (medians(n) for n in ("first", "rerun", "touched", "restore", "encrypted"))
years = medians("years")
years_one, years_300 = years["kivo-one-session"], years["kivo-300-sessions"]
pages_one, pages_300 = number("years-pages-one.txt"), number("years-pages-300.txt")
years_forget = medians("years-forget")["kivo-forget-dry-run"]
many_first, many_rerun = medians("many-first"), medians("many-rerun")
scripts_run = medians("scripts-run")
busy = medians("busy")
many = int(number("many-files.txt"))
# The encrypted rows were timed round by round (encrypted_rounds.py): each
# round's floor is the files x that round's fastest single derivation / cores,
# and the ratios are the medians of the rounds' own.
with open(os.path.join(results, "encrypted.json")) as f:
    rounds = json.load(f)
enc_ratio = {r["command"]: (r["to_floor"], r["to_alone"]) for r in rounds["results"]}
derivations_alone = enc["derivations-alone"]
encrypted_floor = rounds["floor"]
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
    ("derivations alone, every core (no files)", derivations_alone, "files x Argon2id / cores",
     encrypted_floor, None),
    ("encrypted first run", enc["kivo-encrypted-first"], "derivations alone, every core",
     derivations_alone, 1.15),
    ("encrypted restore", enc["kivo-encrypted-restore"], "derivations alone, every core",
     derivations_alone, 1.15),
    ("unchanged re-run, 300 sessions x 5,000 records (same paths), alternated", years_300,
     "same with 1 session", years_one, 1.1),
    ("forget --dry-run, 300 sessions x 5,000 records (under 0.2 s)", years_forget, "kivo --version",
     scripts_run["kivo"], None),
    (f"{many:,} files: first backup", many_first["kivo"], "rsync by hand", many_first["rsync"], None),
    (f"{many:,} files: first backup", many_first["kivo"], "restic", many_first["restic"], None),
    (f"{many:,} files: first backup", many_first["kivo"], "borg", many_first["borg"], None),
    (f"{many:,} files: unchanged re-run", many_rerun["kivo"], "floor (list + SHA-256)", many_rerun["floor"], 1.5),
    (f"{many:,} files: unchanged re-run", many_rerun["kivo"], "restic", many_rerun["restic"], None),
    (f"{many:,} files: unchanged re-run", many_rerun["kivo"], "borg", many_rerun["borg"], None),
    (f"{many:,} files: unchanged re-run", many_rerun["kivo"], "rsync by hand", many_rerun["rsync"], None),
    ("scripts/run --version, build up to date", scripts_run["scripts-run"], "kivo --version",
     scripts_run["kivo"], None),
    ("three small files, 1.5 GB unwritten by another process", busy["busy"], "same, quiet system",
     busy["quiet"], 1.5),
]
# ls, find and diff on 300 sessions x 5,000 records (bench/browse), against a
# budget of 0.2 s each.
browse = medians("browse")
rows += [(f"{name}, 300 sessions x 5,000 records", browse[name], "budget", 0.2, 1.0)
         for name in ("ls", "ls-pattern", "find-one", "find-pattern", "diff", "diff-json")]
# The developer-tree rows (bench/developer_tree) carry their own targets.
with open(os.path.join(results, "developer-rows.json")) as f:
    rows += [tuple(row) for row in json.load(f)]
print()
print(f"| scenario | kivo (s) | peer | peer (s) | kivo/peer | target |")
print(f"|---|---|---|---|---|---|")
for scenario, k, peer, p, target in rows:
    ratio = k / p if p else float("inf")
    if scenario.startswith("encrypted") or scenario.startswith("derivations alone"):
        name = {"encrypted first run": "kivo-encrypted-first", "encrypted restore":
                "kivo-encrypted-restore"}.get(scenario, "derivations-alone")
        ratio = enc_ratio[name][0 if peer == "files x Argon2id / cores" else 1]
    verdict = "" if target is None else (f"<= {target:g} " + ("ok" if ratio <= target else "MISSED"))
    print(f"| {scenario} | {k:.3f} | {peer} | {p:.3f} | {ratio:.2f} | {verdict} |")
print()
print(f"Pages written to the catalog by an unchanged re-run of 5,000 files (pwrite64 calls, median of 3): "
      f"{pages_one:.0f} with 1 session, {pages_300:.0f} with 300 sessions ({pages_300 / pages_one:.2f}x; "
      f"target: the same, what the new session's rows take).")
print(f"Peak resident memory: first run of the tree {peak('peak-tree.txt'):.1f} MiB; with a 2 GiB file: "
      f"plain run {peak('peak-plain.txt'):.1f} MiB, plain restore {peak('peak-plain-restore.txt'):.1f} MiB, "
      f"encrypted run {peak('peak-encrypted.txt'):.1f} MiB, encrypted restore {peak('peak-restore.txt'):.1f} MiB")
print(f"{many:,} files: peak memory first run {peak('peak-many-first.txt'):.1f} MiB, unchanged re-run "
      f"{peak('peak-many-rerun.txt'):.1f} MiB ({peak('peak-many-first.txt') * 1024 * 1024 / many:.0f} bytes "
      f"per file); catalog {number('many-catalog.txt') / 1048576:.1f} MiB. Catalog of 300 sessions x 5,000 "
      f"records: {number('years-catalog.txt') / 1048576:.1f} MiB.")
ways = ", ".join(f"{way} {fast:.1f} ms fastest / {median:.1f} ms median" for way, (fast, median) in argon2.items())
print(f"Encrypted tree: {files_small} files; one Argon2id derivation: {ways}; {cores} cores. The encrypted "
      f"floor of each round uses that round's fastest of kivo's: " +
      ", ".join(f"{ms:.1f}" for ms in rounds["single_ms"]) + " ms.")
