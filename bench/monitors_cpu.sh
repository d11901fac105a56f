#!/bin/sh
# Processor time of the real executable over 60 s with every local monitor's card on (now
# playing with volume, system load, the network line) over steady stand-ins: a described player
# with a cover, an output device, and a loopback listener as the probe target. Then, when asked,
# its resident memory once it has run for a while (ten minutes: 600).
# Usage: bench/monitors_cpu.sh [path/to/mirevane] [seconds] [resident-after-seconds]
set -eu
exe=${1:-build/release/mirevane}
seconds=${2:-60}
resident_after=${3:-0}
. "$(dirname "$0")/program_cpu.sh"
pid=
listener=
# Services that would leave this machine stay off.
make_home '{"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": false, "nowPlaying": true, "system": true, "systemNetwork": true, "focusNotify": true}'
trap 'kill $pid $listener 2>/dev/null || true; rm -rf "$home"' EXIT
state="$home/state/com.mirevane.app"
head -c 20000 /dev/urandom >"$state/cover.bin"
now_ticks=$(($(date +%s) * 10000000 + 116444736000000000))
printf '{"title": "Steady", "artist": "Stand-in", "status": 4, "timeline": {"position": 0, "start": 0, "end": 36000000000, "lastUpdated": %s}, "thumbnail": "cover.bin"}' \
    "$now_ticks" >"$state/media.json"
printf '{"level": 0.42, "muted": false}' >"$state/audio.json"

# A loopback listener that takes each probe's connection and closes it.
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.close()
' >"$home/port" &
listener=$!
i=0
until [ -s "$home/port" ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then echo "the listener didn't start" >&2; exit 1; fi
    sleep 0.05
done
port=$(cat "$home/port")

start_program "$exe" MIREVANE_PROBE_TARGETS="127.0.0.1:$port"
# Start-up is not counted: measure from once the windows are listed and the threads run.
i=0
until [ -s "$home/run/com.mirevane.app/windows.json" ]; do
    i=$((i + 1))
    if [ "$i" -gt 300 ]; then echo "the program didn't start" >&2; cat "$home/stderr.txt" >&2; exit 1; fi
    sleep 0.1
done
sleep 2
# Each thread's id, name and ticks, so the monitors' share can be told from the rest.
threads() { for t in /proc/"$pid"/task/*; do printf '%s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(awk '{print $14 + $15}' "$t/stat")"; done; }
threads >"$home/threads-before"
processor_time "$seconds" 3
threads >"$home/threads-after"
awk -v hz="$ticks" -v s="$seconds" 'NR == FNR { was[$1] = $3; next }
    { used[$2] += $3 - was[$1] }
    END { for (n in used) if (used[n] > 0) printf "  %s: %.3f %%\n", n, used[n] * 100 / hz / s }' \
    "$home/threads-before" "$home/threads-after" | sort
if [ "$resident_after" -gt 0 ]; then
    elapsed=$(($(date +%s) - $(stat -c %Y "/proc/$pid")))
    [ "$resident_after" -gt "$elapsed" ] && sleep $((resident_after - elapsed))
    echo "resident memory after $resident_after s: $(awk '/^VmRSS/ {print $2, $3}' "/proc/$pid/status")"
fi
if [ -s "$home/stderr.txt" ]; then
    echo "standard error:" >&2
    cat "$home/stderr.txt" >&2
fi
