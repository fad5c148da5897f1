#!/usr/bin/python3
"""Starts a program under the X display in $DISPLAY and prints the milliseconds from its
exec to the moment its screen settled: the last change of the screen's pixels before
they stayed the same for SETTLE seconds (default 1.5). The screen is compared every
~INTERVAL seconds (default 0.05); a screen that never left the empty one it started as
has not settled. With --shot FILE the settled screen is also written as a PPM picture.

    settled_screen.py [--shot FILE] [--timeout SECONDS] [--root-property NAME=TEXT]
                      [--then CHECK ARGS...] -- PROGRAM ARGS...

Prints "SETTLED <ms> <changes> <first ms>" (changes: how many different screens were
seen; first: the last change before the first 1.5 s without one, the moment a shorter
wait would have taken for settled), or fails after the time-out. With --then (the last
option: its words run up to the "--") CHECK runs once the screen settled and its figures
are taken, while the program still runs, with the program's pid in SETTLED_PID and its
output on stderr; a check that fails or outlasts --check-timeout (default 60 s) makes
this script fail with status 3 after the SETTLED line, saying so on stderr. The program
is ended (its whole process group) either way, and with this script if it is killed.
--root-property puts a text property on the root window before the program starts; the
server drops it when its last client, at the latest this script, leaves.
"""
import argparse
import ctypes
import hashlib
import os
import signal
import subprocess
import sys
import time

from Xlib import X, Xatom, display


PR_SET_PDEATHSIG = 1


def die_with_parent():
    """In a child before its exec: it gets SIGKILL when this script ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def split_check(argv):
    """The words of --then (up to the "--" before the program) and the other arguments."""
    if "--then" not in argv:
        return [], argv
    start = argv.index("--then")
    end = argv.index("--", start) if "--" in argv[start:] else len(argv)
    return argv[start + 1:end], argv[:start] + argv[end:]


def run_check(check, pid, seconds):
    """Runs the check in a process group of its own; the reason it failed, or None."""
    env = dict(os.environ, SETTLED_PID=str(pid))
    try:
        process = subprocess.Popen(check, env=env, stdout=sys.stderr, start_new_session=True,
                                   preexec_fn=die_with_parent)
    except OSError as error:
        return "the check %s did not start: %s" % (check[0], error)
    try:
        status = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        status = None
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    if status is None:
        return "the check of the settled screen did not end within %.0f s" % seconds
    if status != 0:
        return "the check of the settled screen failed (status %d)" % status
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shot")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--check-timeout", type=float, default=60.0)
    parser.add_argument("--root-property", action="append", default=[])
    parser.add_argument("--settle", type=float, default=float(os.environ.get("SETTLE", "1.5")))
    parser.add_argument("--interval", type=float, default=float(os.environ.get("INTERVAL", "0.05")))
    parser.add_argument("command", nargs=argparse.REMAINDER)
    check, argv = split_check(sys.argv[1:])
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to start")
    # A TERM (the benchmark ending) goes through the clean-up below, as an error does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    screen = display.Display(os.environ["DISPLAY"])
    root = screen.screen().root
    geometry = root.get_geometry()
    for setting in args.root_property:
        name, _, text = setting.partition("=")
        root.change_property(screen.intern_atom(name), Xatom.STRING, 8, text.encode())
    screen.sync()

    def grab():
        return root.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF).data

    def digest(raw):
        return hashlib.blake2b(raw, digest_size=16).digest()

    def write_shot(path, raw):
        with open(path, "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (geometry.width, geometry.height))
            # ZPixmap at depth 24 is BGRX, four bytes a pixel.
            pixels = bytearray(geometry.width * geometry.height * 3)
            pixels[0::3] = raw[2::4]
            pixels[1::3] = raw[1::4]
            pixels[2::3] = raw[0::4]
            out.write(pixels)

    empty = digest(grab())
    log = open(os.environ.get("SETTLED_LOG", os.devnull), "wb")
    started = time.monotonic_ns()
    child = os.fork()
    if child == 0:
        os.setsid()
        die_with_parent()
        os.dup2(log.fileno(), 1)
        os.dup2(log.fileno(), 2)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)

    def end():
        try:
            os.killpg(child, signal.SIGTERM)
            for _ in range(50):
                if os.waitpid(child, os.WNOHANG)[0]:
                    return
                time.sleep(0.02)
            os.killpg(child, signal.SIGKILL)
            os.waitpid(child, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    last = empty
    last_raw = None
    changed = started
    changes = 0
    first_quiet = None
    try:
        while True:
            time.sleep(args.interval)
            raw = grab()
            now = time.monotonic_ns()
            seen = digest(raw)
            if seen != last:
                last, last_raw, changed = seen, raw, now
                changes += 1
                if os.environ.get("SETTLED_VERBOSE"):
                    print("change %d at %.1f ms" % (changes, (now - started) / 1e6), file=sys.stderr)
                if os.environ.get("SETTLED_FRAMES"):
                    write_shot(os.path.join(os.environ["SETTLED_FRAMES"], "%02d.ppm" % changes), raw)
            elif last != empty:
                if first_quiet is None and now - changed >= 1.5e9:
                    first_quiet = changed
                if now - changed >= args.settle * 1e9:
                    break
            if now - started > args.timeout * 1e9:
                print("the screen did not settle within %.0f s" % args.timeout, file=sys.stderr)
                return 1
            exited, status = os.waitpid(child, os.WNOHANG)
            if exited:
                print("the program ended with status %d before the screen settled" % status, file=sys.stderr)
                return 1
        if args.shot:
            write_shot(args.shot, last_raw)
        if first_quiet is None:
            first_quiet = changed
        print("SETTLED %.1f %d %.1f" % ((changed - started) / 1e6, changes, (first_quiet - started) / 1e6),
              flush=True)
        if check:
            failure = run_check(check, child, args.check_timeout)
            if failure is None and os.waitpid(child, os.WNOHANG)[0]:
                failure = "the program ended while its settled screen was checked"
            if failure:
                print(failure, file=sys.stderr)
                return 3
        return 0
    finally:
        end()


if __name__ == "__main__":
    sys.exit(main())
