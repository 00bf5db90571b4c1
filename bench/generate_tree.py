#!/usr/bin/env python3
"""Builds a deterministic git working tree for the benchmarks.

The tree holds what a real project folder holds: tracked sources, large local
data files, a cache of many small files, a few secrets, a nested repository,
and large dependency and build folders (node_modules/, build/) that a backup
must never walk. Sizes scale with --scale.

usage: generate_tree.py DEST [--scale 1.0]
"""
import argparse
import os
import random
import shutil
import subprocess

GIT_ENV = dict(
    os.environ,
    GIT_AUTHOR_NAME="Bench",
    GIT_AUTHOR_EMAIL="bench@example.invalid",
    GIT_COMMITTER_NAME="Bench",
    GIT_COMMITTER_EMAIL="bench@example.invalid",
    GIT_CONFIG_NOSYSTEM="1",
    GIT_CONFIG_GLOBAL="/dev/null",
)


def git(folder, *args):
    subprocess.run(["git", "-c", "init.defaultBranch=main", *args], cwd=folder, env=GIT_ENV,
                   check=True, stdout=subprocess.DEVNULL)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pseudo_random_bytes(rng, size):
    # Incompressible content, produced fast: random blocks repeated with a twist.
    block = rng.randbytes(1 << 16)
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += counter.to_bytes(8, "little") + block[8:]
        counter += 1
    return bytes(out[:size])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dest")
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    s = args.scale
    rng = random.Random(20261215)
    root = os.path.abspath(args.dest)
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    git(root, "init", "-q")

    write(os.path.join(root, ".gitignore"), b"data/\ncache/\n*.log\nnode_modules/\nbuild/\n.env\n")
    tracked = [".gitignore"]
    for i in range(int(500 * s)):
        rel = f"src/module{i % 25}/file{i}.c"
        write(os.path.join(root, rel), f"int f{i}(void) {{ return {i}; }}\n".encode() * 20)
        tracked.append(rel)
    git(root, "add", "--", *tracked)
    git(root, "commit", "-q", "-m", "sources")

    # Local-only files: large data, a cache of small files, secrets, logs.
    for i in range(max(1, int(20 * s))):
        write(os.path.join(root, f"data/set{i:02}.bin"), pseudo_random_bytes(rng, 12 * 1024 * 1024))
    for i in range(int(5000 * s)):
        write(os.path.join(root, f"cache/{i % 50:02}/entry{i}.json"), rng.randbytes(1024 + i % 2048))
    write(os.path.join(root, ".env"), b"API_KEY=local-secret\n")
    write(os.path.join(root, "config/local.toml"), b"[local]\ntoken = 'x'\n")
    for i in range(10):
        write(os.path.join(root, f"logs/run{i}.log"), rng.randbytes(4096))

    # A nested repository with its own tracked and untracked files.
    nested = os.path.join(root, "vendor/tool")
    os.makedirs(nested)
    git(nested, "init", "-q")
    write(os.path.join(nested, "main.py"), b"print('tool')\n")
    git(nested, "add", "main.py")
    git(nested, "commit", "-q", "-m", "tool")
    write(os.path.join(nested, "settings.local"), b"debug = true\n")

    # Folders the backup must never walk.
    for i in range(int(20000 * s)):
        write(os.path.join(root, f"node_modules/pkg{i % 400}/lib/f{i}.js"), b"module.exports = 1;\n")
    for i in range(int(2000 * s)):
        write(os.path.join(root, f"build/obj/o{i}.o"), b"\x7fELF" + bytes(60))


if __name__ == "__main__":
    main()
