#!/usr/bin/python3
"""Writes deterministic calendar feeds for the calendar benchmark and comparison.

typical.ics        about 2 MiB: a working calendar of a few years, some series
heavy.ics          about 10 MiB: thousands of ruled masters over dozens of zones,
                   a few of them named the Windows way
heavy-iana.ics     heavy.ics without the Windows-named events (the compared subset)
adversarial.ics    rules that never match, by-the-second series started a year ago,
                   deep nesting, unknown and path-like zone names, a huge folded line

Usage: generate.py OUTPUT_FOLDER
All feeds are read at NOW (below) with Europe/London as this PC's zone.
"""

import datetime as dt
import os
import random
import sys

NOW = dt.datetime(2026, 3, 25, 9, 0, 0, tzinfo=dt.timezone.utc)
LOCAL_ZONE = "Europe/London"

ZONES = [
    "Europe/London", "Europe/Berlin", "Europe/Paris", "Europe/Madrid", "Europe/Rome", "Europe/Helsinki",
    "Europe/Moscow", "Europe/Istanbul", "America/New_York", "America/Chicago", "America/Denver",
    "America/Phoenix", "America/Los_Angeles", "America/Anchorage", "America/St_Johns", "America/Sao_Paulo",
    "America/Mexico_City", "Pacific/Honolulu", "Pacific/Auckland", "Australia/Sydney", "Australia/Adelaide",
    "Australia/Perth", "Asia/Tokyo", "Asia/Seoul", "Asia/Shanghai", "Asia/Singapore", "Asia/Kolkata",
    "Asia/Kathmandu", "Asia/Tehran", "Asia/Dubai", "Africa/Johannesburg", "Africa/Cairo", "Atlantic/Azores",
]
WINDOWS_ZONES = ["W. Europe Standard Time", "Pacific Standard Time", "GMT Standard Time", "Tokyo Standard Time"]
WORDS = ("review planning sync budget design release retro demo interview lunch call standup roadmap "
         "hiring offsite training board quarterly weekly product launch support handover audit").split()
DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]


def fold(line):
    data = line.encode("utf-8")
    out = []
    first = True
    while data:
        size = 75 if first else 74
        # Never split a UTF-8 sequence.
        while size < len(data) and (data[size] & 0xC0) == 0x80:
            size -= 1
        out.append((b"" if first else b" ") + data[:size])
        data = data[size:]
        first = False
    return b"\r\n".join(out) + b"\r\n"


def stamp(t):
    return t.strftime("%Y%m%dT%H%M%S")


def vtimezone(name):
    # Feeds carry these blocks; the readers use the zone database and skip them.
    return [f"BEGIN:VTIMEZONE", f"TZID:{name}", "BEGIN:STANDARD", "DTSTART:19701025T030000",
            "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
            "END:STANDARD", "BEGIN:DAYLIGHT", "DTSTART:19700329T020000", "TZOFFSETFROM:+0100",
            "TZOFFSETTO:+0200", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "END:DAYLIGHT", "END:VTIMEZONE"]


class Feed:
    def __init__(self, seed, zones):
        self.r = random.Random(seed)
        self.zones = zones
        self.lines = [b"BEGIN:VCALENDAR\r\n", b"VERSION:2.0\r\n", b"PRODID:-//Bench//Feed//EN\r\n"]
        self.count = 0
        self.total = 0
        for z in zones:
            for line in vtimezone(z):
                self.lines.append(fold(line))

    def title(self):
        r = self.r
        return " ".join(r.choice(WORDS) for _ in range(r.randint(1, 4))).capitalize()

    def description(self, size):
        text = " ".join(self.r.choice(WORDS) for _ in range(size))
        return "DESCRIPTION:" + text.replace(",", "\\,")

    def when(self, t, zone, kind):
        """A DTSTART-like property value for local time t."""
        if kind == "utc":
            u = t.replace(tzinfo=None)
            return "", stamp(u) + "Z"
        if kind == "floating":
            return "", stamp(t)
        return f";TZID={zone}", stamp(t)

    def event(self, props, extra_blocks=()):
        self.count += 1
        start = len(self.lines)
        self.lines.append(b"BEGIN:VEVENT\r\n")
        for p in props:
            self.lines.append(fold(p))
        for block in extra_blocks:
            for p in block:
                self.lines.append(fold(p))
        self.lines.append(b"END:VEVENT\r\n")
        self.total += sum(len(x) for x in self.lines[start:])

    def size(self):
        return self.total

    def bytes(self):
        return b"".join(self.lines) + b"END:VCALENDAR\r\n"

    def common(self, uid):
        r = self.r
        props = [f"UID:{uid}", f"SUMMARY:{self.title()}", "DTSTAMP:20260101T000000Z",
                 "ORGANIZER;CN=Someone:mailto:someone@example.com"]
        for _ in range(r.randint(0, 4)):
            props.append(f"ATTENDEE;CN=Person {r.randint(1, 999)};ROLE=REQ-PARTICIPANT:mailto:p{r.randint(1, 999)}@example.com")
        props.append(self.description(r.randint(5, 60)))
        return props

    def alarm(self):
        return ["BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Reminder", "TRIGGER:-PT15M", "END:VALARM"]

    def single(self, uid, span_days):
        r = self.r
        zone = r.choice(self.zones)
        kind = r.choices(["zoned", "utc", "floating"], [6, 3, 1])[0]
        start = NOW.replace(tzinfo=None) + dt.timedelta(days=r.uniform(-span_days, span_days / 3))
        start = start.replace(minute=r.choice([0, 15, 30, 45]), second=0, microsecond=0)
        params, value = self.when(start, zone, kind)
        props = self.common(uid) + [f"DTSTART{params}:{value}"]
        if r.random() < 0.7:
            end = start + dt.timedelta(minutes=r.choice([15, 30, 45, 60, 90, 120]))
            params, value = self.when(end, zone, kind)
            props.append(f"DTEND{params}:{value}")
        elif r.random() < 0.8:
            props.append(f"DURATION:PT{r.choice([15, 30, 60])}M")
        self.event(props, [self.alarm()] if r.random() < 0.3 else [])

    def all_day(self, uid, span_days):
        r = self.r
        start = (NOW + dt.timedelta(days=r.uniform(-span_days, span_days / 3))).date()
        props = self.common(uid) + [f"DTSTART;VALUE=DATE:{start.strftime('%Y%m%d')}"]
        if r.random() < 0.6:
            end = start + dt.timedelta(days=r.randint(1, 4))
            props.append(f"DTEND;VALUE=DATE:{end.strftime('%Y%m%d')}")
        self.event(props)

    def series(self, uid, zone=None):
        r = self.r
        zone = zone or r.choice(self.zones)
        kind = r.choices(["zoned", "utc", "floating"], [7, 2, 1])[0]
        freq = r.choices(["DAILY", "WEEKLY", "MONTHLY", "YEARLY"], [2, 6, 2, 1])[0]
        back = {"DAILY": 150, "WEEKLY": 700, "MONTHLY": 1400, "YEARLY": 3000}[freq]
        start = NOW.replace(tzinfo=None) - dt.timedelta(days=r.uniform(0, back))
        start = start.replace(hour=r.randint(7, 18), minute=r.choice([0, 30]), second=0, microsecond=0)
        weekday = DAYS[start.weekday()]
        rule = [f"FREQ={freq}"]
        if freq == "WEEKLY":
            days = sorted(set([weekday] + r.sample(DAYS[:5], r.randint(0, 2))), key=DAYS.index)
            rule.append("BYDAY=" + ",".join(days))
            if r.random() < 0.3:
                rule.append(f"INTERVAL={r.randint(2, 3)}")
        elif freq == "MONTHLY" and r.random() < 0.5:
            rule.append(f"BYMONTHDAY={start.day}")
        elif freq == "DAILY" and r.random() < 0.3:
            rule.append(f"INTERVAL={r.randint(2, 4)}")
        # Series whose occurrences fall on every step from the start get exceptions and overrides.
        simple = (freq == "DAILY" and len(rule) == 1) or (freq == "WEEKLY" and rule[1:] == ["BYDAY=" + weekday])
        ending = r.random()
        if ending < 0.25:
            rule.append(f"COUNT={r.randint(5, 200)}")
        elif ending < 0.5:
            until = NOW.replace(tzinfo=None) + dt.timedelta(days=r.uniform(-100, 100))
            rule.append(f"UNTIL={stamp(until)}Z")
        params, value = self.when(start, zone, kind)
        props = self.common(uid) + [f"DTSTART{params}:{value}", f"RRULE:{';'.join(rule)}"]
        length = dt.timedelta(minutes=r.choice([15, 30, 60, 90]))
        end_params, end_value = self.when(start + length, zone, kind)
        props.append(f"DTEND{end_params}:{end_value}")
        # Exceptions and overrides near now, where they show.
        near = []
        step = {"DAILY": 1, "WEEKLY": 7, "MONTHLY": 30, "YEARLY": 365}[freq]
        base = start + dt.timedelta(days=((NOW.replace(tzinfo=None) - start).days // step) * step)
        if simple:
            near = [base + dt.timedelta(days=step * k) for k in range(-1, 3)]
        if near and r.random() < 0.4:
            ex = r.choice(near)
            p, v = self.when(ex, zone, kind)
            props.append(f"EXDATE{p}:{v}")
        self.event(props, [self.alarm()] if r.random() < 0.2 else [])
        if near and r.random() < 0.4:
            rid = r.choice(near)
            p, v = self.when(rid, zone, kind)
            moved = rid + dt.timedelta(hours=r.choice([-2, 1, 3]))
            mp, mv = self.when(moved, zone, kind)
            oprops = [f"UID:{uid}", f"RECURRENCE-ID{p}:{v}", f"SUMMARY:{self.title()} (moved)",
                      f"DTSTART{mp}:{mv}", "DURATION:PT30M"]
            if r.random() < 0.3:
                oprops.append("STATUS:CANCELLED")
            self.event(oprops)


def typical():
    f = Feed(1, ZONES[:6])
    i = 0
    while f.size() < 2 * 1024 * 1024:
        i += 1
        pick = f.r.random()
        if pick < 0.8:
            f.single(f"t{i}@bench", 900)
        elif pick < 0.9:
            f.all_day(f"a{i}@bench", 900)
        else:
            f.series(f"s{i}@bench")
    return f.bytes()


def heavy(windows):
    f = Feed(2, ZONES)
    i = 0
    while f.size() < 10 * 1024 * 1024 - 200000:
        i += 1
        pick = f.r.random()
        if pick < 0.55:
            f.single(f"t{i}@bench", 1500)
        elif pick < 0.6:
            f.all_day(f"a{i}@bench", 1500)
        else:
            f.series(f"s{i}@bench")
    # A few series in zones written the Windows way; left out of the compared subset.
    w = Feed(3, WINDOWS_ZONES)
    for k in range(40):
        w.series(f"w{k}@bench", zone=WINDOWS_ZONES[k % len(WINDOWS_ZONES)])
    if windows:
        body = f.bytes()[: -len(b"END:VCALENDAR\r\n")]
        extra = b"".join(x for x in w.lines[3:] if not x.startswith(b"BEGIN:VTIMEZONE"))
        return body + extra + b"END:VCALENDAR\r\n"
    return f.bytes()


def adversarial():
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0"]
    year_ago = stamp(NOW.replace(tzinfo=None) - dt.timedelta(days=365)) + "Z"
    for i in range(20):
        lines += ["BEGIN:VEVENT", f"UID:never{i}", "SUMMARY:Never", f"DTSTART:{year_ago}",
                  "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "END:VEVENT"]
        lines += ["BEGIN:VEVENT", f"UID:secondly{i}", "SUMMARY:Every second", f"DTSTART:{year_ago}",
                  "RRULE:FREQ=SECONDLY", "END:VEVENT"]
        lines += ["BEGIN:VEVENT", f"UID:minutely{i}", "SUMMARY:Every minute", f"DTSTART:{year_ago}",
                  "RRULE:FREQ=MINUTELY", "END:VEVENT"]
        lines += ["BEGIN:VEVENT", f"UID:empty{i}", "SUMMARY:Never by the second", f"DTSTART:{year_ago}",
                  "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30", "END:VEVENT"]
        lines += ["BEGIN:VEVENT", f"UID:zone{i}", f"DTSTART;TZID=../../../etc/zone{i}:20260326T100000",
                  "SUMMARY:Odd zone", "END:VEVENT"]
        lines += ["BEGIN:VEVENT", f"UID:bad{i}", "DTSTART:20260231T100000Z", "END:VEVENT"]
        lines += ["BEGIN:VEVENT", f"UID:nostart{i}", "SUMMARY:No start", "END:VEVENT"]
    for depth in range(14):
        lines.append(f"BEGIN:X-NEST{depth}")
    for depth in reversed(range(14)):
        lines.append(f"END:X-NEST{depth}")
    out = b"".join(fold(x) for x in lines)
    # One event whose title is a single folded line of several MiB.
    out += b"BEGIN:VEVENT\r\nDTSTART:20260326T100000Z\r\nSUMMARY:"
    out += b"x" * 73 + (b"\r\n " + b"x" * 73) * 60000 + b"\r\nEND:VEVENT\r\n"
    return out + b"END:VCALENDAR\r\n"


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in (("typical.ics", typical()), ("heavy.ics", heavy(True)),
                       ("heavy-iana.ics", heavy(False)), ("adversarial.ics", adversarial())):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        print(f"{name}: {len(data)} bytes")
    print(f"now: {int(NOW.timestamp() * 1000)} ms, this PC's zone: {LOCAL_ZONE}")


if __name__ == "__main__":
    main()
