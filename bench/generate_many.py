#!/usr/bin/env python3
"""Builds a git working tree with COUNT small local-only files (100 to 400
bytes, 1,000 to a folder, two levels deep) and a few tracked ones: the shape
of a large cache or dataset folder.

usage: generate_many.py DEST COUNT
"""
import os
import random
import shutil
import sys

from generate_tree import git, write


def main():
    root, count = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(20261216)
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    git(root, "init", "-q")
    write(os.path.join(root, ".gitignore"), b"cache/\n")
    write(os.path.join(root, "README"), b"tracked\n")
    git(root, "add", ".gitignore", "README")
    git(root, "commit", "-q", "-m", "tracked")
    block = rng.randbytes(4096)
    for i in range(count):
        folder = os.path.join(root, "cache", f"{i // 100000:02}", f"{i // 1000 % 100:02}")
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        start = i % 3000
        with open(os.path.join(folder, f"item{i}.bin"), "wb") as f:
            f.write(i.to_bytes(8, "little") + block[start:start + 92 + i % 301])


if __name__ == "__main__":
    main()
