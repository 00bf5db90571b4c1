#!/usr/bin/env python3
"""What a Windows console shows of kivo.exe's output, checked under Wine.

kivo.exe runs with a pseudo-terminal as its console (Wine turns a terminal
into a Windows console), so its standard streams are console handles, not
pipes. A repository named with non-ASCII letters must show as the same letters
and the status heading's colour must reach the terminal as a colour, not as the
printed text "[1;36m". In the menu, keys come from the console's key events:
Esc in a typed answer goes back, and an Enter typed right behind a y or n
chooses nothing after it.

usage: console_under_wine.py KIVO_EXE  (with WINEPREFIX set to a private prefix)
"""
import os
import pty
import pwd
import select
import subprocess
import sys
import tempfile
import time
import tomllib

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


class Console:
    """kivo.exe on a pseudo-terminal of its own, typed at as a person would:
    keys only once what they answer is on the screen."""

    def __init__(self, argv, env):
        self.master, slave = pty.openpty()
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                        start_new_session=True)
        os.close(slave)
        self.received = bytearray()
        self.searched_to = 0

    def wait_for(self, text, seconds=60):
        """True once `text` shows after the previous match."""
        wanted = text.encode("utf-8")
        deadline = time.monotonic() + seconds
        while True:
            found = self.received.find(wanted, self.searched_to)
            if found >= 0:
                self.searched_to = found + len(wanted)
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the terminal's last holder closed it
                return False
            if not chunk:
                return False
            self.received += chunk

    def type(self, keys):
        os.write(self.master, keys.encode("utf-8"))

    def end(self, seconds=60):
        try:
            status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        os.close(self.master)
        return status

    def text(self):
        return self.received.decode("utf-8", errors="replace")


def menu_forgives_habits(kivo, env, config_file, source):
    """The failures of a menu session that goes back with Esc and answers y and
    n with an Enter behind them."""
    before = open(config_file, encoding="utf-8").read()
    console = Console(["wine", kivo], env)
    # (what is shown, then the keys typed at it); Wine draws a prompt's last
    # space as a cursor move, so prompts are waited for without it.
    steps = [
        ("Select menu", "1"), ("Repository name:", "half"), ("half", "\x1b"),
        ("Registration cancelled.", ""),
        ("Select menu", "1"), ("Repository name:", "beta\r"),
        ("Absolute source directory:", windows_path(source) + "\r"),
        ("Encrypt this archive? [y/N]", "y\r"),
        # Had the Enter reached the list, "2" would be the password's first letter.
        ("Select Backup Mode", "2"), ("Enter encryption password:", "pw\r"),
        ("Confirm password:", "pw\r"), ("Store password securely in OS Keyring? [Y/n]", "n\r"),
        ("successfully registered.", ""),
        # Had the Enter reached the menu, "5" would be typed as a repository's name.
        ("Select menu", "5"), ("Select repository to unregister", "1"),
        ("[y/N]", "n\r"), ("Unregistration cancelled.", ""),
        ("Select menu", "6"), ("Exiting Kivo. Goodbye!", ""),
    ]
    failures = []
    for shown, keys in steps:
        if not console.wait_for(shown):
            failures.append(f"the menu never showed {shown!r}:\n{console.text()!r}")
            break
        if keys:
            console.type(keys)
    status = console.end()
    if not failures and status != 0:
        failures.append(f"the menu exited with {status}:\n{console.text()!r}")
    with open(config_file, "rb") as f:
        repositories = tomllib.load(f).get("repositories", [])
    names = [entry.get("name") for entry in repositories]
    if names != [NAME, "beta"]:
        failures.append(f"the menu left the repositories {names!r} instead of {[NAME, 'beta']!r}"
                        f" (the configuration before:\n{before})")
    elif repositories[1].get("one_way_sync") is not False:
        failures.append(f"'beta' was not registered in snapshot mode: {repositories[1]!r}")
    return failures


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
        config_file = os.path.join(config, "kivo.toml")
        with open(config_file, "w", encoding="utf-8") as f:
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
        beta = os.path.join(work, "beta")
        os.makedirs(beta)
        failures += menu_forgives_habits(kivo, env, config_file, beta)
        for failure in failures:
            print(failure, file=sys.stderr)
        print("console under Wine: " + ("FAILED" if failures else "ok"))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
