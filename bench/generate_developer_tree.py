#!/usr/bin/env python3
"""A working tree as a developer leaves it after building and testing: a git
repository with its sources tracked, a Python virtual environment, caches,
coverage output, a CMake build folder under a name no pattern knows, compiled
artefacts next to the sources, and a dozen files a person would miss.

usage: generate_developer_tree.py DEST [--venv-files N]
"""
import argparse
import os
import random
import subprocess
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dest")
    parser.add_argument("--venv-files", type=int, default=1400)
    args = parser.parse_args()
    root = os.path.abspath(args.dest)
    if os.path.exists(root):
        sys.exit(f"{root} already exists")
    rng = random.Random(24)

    # Tracked: the sources a clone brings back.
    write(os.path.join(root, ".gitignore"),
          b".venv/\n__pycache__/\ncoverage/\n.nyc_output/\nout/\n*.o\n*.a\n*.so*\n.env\n*.db\nnotes/\n")
    for i in range(60):
        write(os.path.join(root, f"src/pkg/mod{i}.py"), f"def f{i}():\n    return {i}\n".encode() * 30)
        write(os.path.join(root, f"csrc/part{i}.c"), f"int part{i}(void) {{ return {i}; }}\n".encode() * 20)
    write(os.path.join(root, "package.json"), b'{"name": "demo", "version": "1.0.0"}\n')
    write(os.path.join(root, "CMakeLists.txt"), b"project(demo C)\nadd_library(demo csrc/part0.c)\n")
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "-A"], check=True)
    subprocess.run(["git", "-C", root, "-c", "user.name=bench", "-c", "user.email=bench@example.invalid",
                    "commit", "-q", "-m", "sources"], check=True)

    # Regenerable: a virtual environment, byte code, coverage, a CMake build
    # folder named out/, compiled artefacts beside the sources.
    venv = os.path.join(root, ".venv")
    write(os.path.join(venv, "pyvenv.cfg"), b"home = /usr/bin\nversion = 3.11.2\n")
    for i in range(args.venv_files):
        package = f"lib/python3.11/site-packages/pkg{i % 70}"
        write(os.path.join(venv, package, f"m{i}.py"), rng.randbytes(1500 + i % 3000))
    for i in range(60):
        write(os.path.join(root, f"src/pkg/__pycache__/mod{i}.cpython-311.pyc"), rng.randbytes(900))
    for i in range(40):
        write(os.path.join(root, f"coverage/lcov-report/file{i}.html"), rng.randbytes(6000))
        write(os.path.join(root, f".nyc_output/run{i}.json"), rng.randbytes(3000))
    write(os.path.join(root, "out/CMakeCache.txt"), b"CMAKE_BUILD_TYPE:STRING=Debug\n")
    for i in range(60):
        write(os.path.join(root, f"out/CMakeFiles/demo.dir/csrc/part{i}.c.o"), rng.randbytes(2000))
        write(os.path.join(root, f"csrc/part{i}.o"), rng.randbytes(2000))
    write(os.path.join(root, "libdemo.a"), rng.randbytes(120000))
    write(os.path.join(root, "libdemo.so.1.2"), rng.randbytes(90000))

    # What a person would miss.
    write(os.path.join(root, ".env"), b"API_KEY=local-secret\nDATABASE_URL=sqlite:///local.db\n")
    write(os.path.join(root, "local.db"), rng.randbytes(400 * 1024))
    for i in range(8):
        write(os.path.join(root, f"notes/day{i}.md"), f"# Day {i}\nwhat I tried\n".encode() * 40)
    write(os.path.join(root, "config/local.toml"), b"[local]\ntoken = 'x'\n")
    write(os.path.join(root, "CMakeUserPresets.json"), b'{"version": 3}\n')


if __name__ == "__main__":
    main()
