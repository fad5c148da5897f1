#!/usr/bin/python3
"""Starts a program under the X display in $DISPLAY and prints the milliseconds from its
exec to the moment its screen settled: the last change of the screen's pixels before
they stayed the same for SETTLE seconds (default 1.5). The screen is compared every
~INTERVAL seconds (default 0.05); a screen that never left the empty one it started as
has not settled. With --shot FILE the settled screen is also written as a PPM picture.

    settled_screen.py [--shot FILE] [--timeout SECONDS] -- PROGRAM ARGS...

Prints "SETTLED <ms> <changes> <first ms>" (changes: how many different screens were
seen; first: the last change before the first 1.5 s without one, the moment a shorter
wait would have taken for settled), or fails after the time-out. The program is ended (its whole process group) either way.
"""
import argparse
import hashlib
import os
import signal
import sys
import time

from Xlib import X, display


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shot")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=float(os.environ.get("SETTLE", "1.5")))
    parser.add_argument("--interval", type=float, default=float(os.environ.get("INTERVAL", "0.05")))
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to start")

    screen = display.Display(os.environ["DISPLAY"])
    root = screen.screen().root
    geometry = root.get_geometry()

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
        print("SETTLED %.1f %d %.1f" % ((changed - started) / 1e6, changes, (first_quiet - started) / 1e6))
        return 0
    finally:
        end()


if __name__ == "__main__":
    sys.exit(main())
