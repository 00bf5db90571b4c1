#!/usr/bin/env python3
"""Changes the modification time of a share of a tree's local-only files.

usage: touch_files.py TREE SHARE   (SHARE 0.01 touches every hundredth file)
"""
import os
import sys
import time

tree, share = sys.argv[1], float(sys.argv[2])
step = max(1, round(1 / share))
now = time.time()
count = 0
for folder in ("data", "cache", "logs", "config"):
    for base, dirs, files in os.walk(os.path.join(tree, folder)):
        dirs.sort()
        for name in sorted(files):
            if count % step == 0:
                path = os.path.join(base, name)
                os.utime(path, (now, now + 1 + count % 7))
            count += 1
