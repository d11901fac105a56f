#!/usr/bin/python3
"""The comparison's reference: Debian's python3-icalendar and python3-recurring-ical-events.

Usage: reference.py FEED NOW_MS ZONE
Prints one JSON event a line, in the same shape and order as `calendar_bench --dump`,
then the time taken and the peak memory on standard error. Only the reading and the
expansion are timed. The same rules as the program's are applied around the library:
the window (start before now + 7 days, end after now), this PC's zone for floating
times and dates, the length of all-day events in days, title cleaning, sorting and
removal of exact repeats.
"""

import datetime as dt
import json
import math
import resource
import sys
import time

import icalendar
import pytz
import recurring_ical_events

WINDOW = dt.timedelta(days=7)


def clean(title):
    out = []
    for c in title:
        o = ord(c)
        if 0x202A <= o <= 0x202E or 0x2066 <= o <= 0x2069:
            continue
        if c in "\t\n\r":
            out.append(" ")
        elif o < 0x20 or 0x7F <= o <= 0x9F:
            continue
        else:
            out.append(c)
    return "".join(out).strip()[:120].rstrip()


def millis(value, local):
    if isinstance(value, dt.datetime):
        if value.tzinfo is None:
            value = local.localize(value, is_dst=True)
        return int(value.timestamp() * 1000)
    midnight = dt.datetime(value.year, value.month, value.day)
    return int(local.localize(midnight, is_dst=True).timestamp() * 1000)


def main():
    feed, now_ms, zone = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    local = pytz.timezone(zone)
    with open(feed, "rb") as f:
        data = f.read()
    now = dt.datetime.fromtimestamp(now_ms / 1000, tz=pytz.utc)
    began = time.perf_counter()
    calendar = icalendar.Calendar.from_ical(data)
    # A margin either side: floating and all-day events are compared by the library
    # as local times; the exact window is applied below on instants.
    occurrences = recurring_ical_events.of(calendar).between(now - dt.timedelta(days=2), now + WINDOW + dt.timedelta(days=2))
    window_end = now_ms + 604800000
    events = []
    for o in occurrences:
        if str(o.get("STATUS", "")).strip().lower() == "cancelled":
            continue
        start = o["DTSTART"].dt
        all_day = not isinstance(start, dt.datetime)
        end = o["DTEND"].dt if "DTEND" in o else start
        s = millis(start, local)
        if all_day:
            days = max(1, (end - start).days if not isinstance(end, dt.datetime) else 1)
            if "DURATION" in o and "DTEND" not in o:
                days = max(1, math.ceil(o["DURATION"].dt.total_seconds() / 86400))
            e = millis(start + dt.timedelta(days=days), local)
        else:
            e = max(s, millis(end, local))
        if s < window_end and e > now_ms:
            events.append({"title": clean(str(o.get("SUMMARY", ""))), "start": s, "end": e, "allDay": all_day})
    events.sort(key=lambda x: (x["start"], x["end"], x["title"].encode("utf-8")))
    unique = []
    for x in events:
        if not unique or unique[-1] != x:
            unique.append(x)
    elapsed = time.perf_counter() - began
    for x in unique:
        print(json.dumps(x, ensure_ascii=False, separators=(",", ":")))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"reference: {elapsed:.3f} s, peak {peak / 1024:.1f} MiB", file=sys.stderr)


if __name__ == "__main__":
    main()
