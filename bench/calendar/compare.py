#!/usr/bin/python3
"""Runs the program's reader and the Python reference on the same feeds and compares.

Usage: compare.py CALENDAR_BENCH FEED_FOLDER
(make the feeds with generate.py first). For each compared feed it prints the number
of events on each side, the events only one side has, the wall time of each side
(whole process, reading and expanding) and their peak memory.
"""

import json
import os
import subprocess
import sys
import time

NOW = "1774429200000"
ZONE = "Europe/London"
FEEDS = ["typical.ics", "heavy-iana.ics"]
HERE = __file__.rsplit("/", 1)[0]


def run(command):
    began = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = child.stdout.read(), child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - began
    if status != 0:
        raise SystemExit(f"{command[0]} failed: {err}")
    events = [json.loads(line) for line in out.splitlines() if line]
    return events, elapsed, usage.ru_maxrss, err.strip()


def key(e):
    return (e["start"], e["end"], e["allDay"], e["title"])


def main():
    bench, folder = sys.argv[1], sys.argv[2]
    for name in FEEDS:
        path = f"{folder}/{name}"
        ours, our_time, our_peak, our_err = run([bench, "--dump", path, NOW, ZONE])
        theirs, their_time, their_peak, their_err = run(["/usr/bin/python3", f"{HERE}/reference.py", path, NOW, ZONE])
        a = {key(e) for e in ours}
        b = {key(e) for e in theirs}
        print(f"== {name}: ours {len(ours)} events, reference {len(theirs)}, common {len(a & b)}")
        print(f"   time: ours {our_time:.3f} s, reference {their_time:.3f} s ({their_err}); "
              f"ratio {their_time / our_time:.1f}x")
        print(f"   peak memory: ours {our_peak / 1024:.1f} MiB, reference {their_peak / 1024:.1f} MiB")
        if our_err:
            print("   our lines: " + our_err.replace("\n", " | "))
        for label, only in (("only ours", sorted(a - b)), ("only reference", sorted(b - a))):
            for e in only[:40]:
                print(f"   {label}: start={e[0]} end={e[1]} allDay={e[2]} title={e[3]!r}")
            if len(only) > 40:
                print(f"   {label}: ... {len(only) - 40} more")


if __name__ == "__main__":
    main()
