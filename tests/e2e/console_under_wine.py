#!/usr/bin/env python3
"""What a Windows console shows of kivo.exe's output, checked under Wine.

kivo.exe runs with a pseudo-terminal as its console (Wine turns a terminal
into a Windows console), so its standard streams are console handles, not
pipes. A repository named with non-ASCII letters must show as the same letters
and the status heading's colour must reach the terminal as a colour, not as the
printed text "[1;36m".

usage: console_under_wine.py KIVO_EXE  (with WINEPREFIX set to a private prefix)
"""
import os
import pty
import pwd
import subprocess
import sys
import tempfile
import time

NAME = "Ünï-日本"


def windows_path(path):
    # Wine's Z: drive is the Unix root.
    return "Z:" + path.replace("/", "\\")


def run_on_console(argv, env, seconds=120):
    """Runs argv with a new pseudo-terminal as its standard streams; returns
    (exit status, everything the terminal received)."""
    master, slave = pty.openpty()
    process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                               start_new_session=True)
    os.close(slave)
    received = bytearray()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's last holder closed it
            break
        if not chunk:
            break
        received += chunk
    os.close(master)
    try:
        status = process.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    return status, bytes(received)


def main():
    kivo = sys.argv[1]
    prefix = os.environ["WINEPREFIX"]
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "source")
        os.makedirs(source)
        with open(os.path.join(source, "notes.txt"), "w") as f:
            f.write("local only\n")
        # kivo.exe's home on Windows is the prefix's user profile.
        user = pwd.getpwuid(os.getuid()).pw_name
        config = os.path.join(prefix, "drive_c", "users", user, ".kivo")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "kivo.toml"), "w", encoding="utf-8") as f:
            f.write(f"target_dir = '{windows_path(os.path.join(work, 'archive'))}'\n"
                    "global_exclude = []\n\n[[repositories]]\n"
                    f"name = '{NAME}'\npath = '{windows_path(source)}'\n"
                    "encrypt = false\none_way_sync = true\n")
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("NO_COLOR", None)
        failures = []
        shown_by = {}
        for args in (["run"], ["status"]):
            status, shown = run_on_console(["wine", kivo, *args], env)
            text = shown_by[args[0]] = shown.decode("utf-8", errors="replace")
            if status != 0:
                failures.append(f"kivo {args[0]} exited with {status}:\n{text}")
            if NAME not in text:
                failures.append(f"kivo {args[0]}: '{NAME}' is not shown as itself:\n{text!r}")
        # A colour sequence reaches the terminal whole, right before its text;
        # a console that prints the escape character shows each character of
        # "[1;36m" as text, each in its own cell update.
        if "\x1b[1;36mRegistered Repositories Status" not in shown_by["status"]:
            failures.append("kivo status: the heading's colour is not a colour:\n"
                            f"{shown_by['status']!r}")
        for failure in failures:
            print(failure, file=sys.stderr)
        print("console under Wine: " + ("FAILED" if failures else "ok"))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
