#!/bin/sh
# Resident memory of the real executable while today's spend meets a 1 GiB transcript without a
# line feed (a sparse file: nothing on disk). The bound is 64 MiB; the second scan, 15 s later,
# must read nothing of the file again.
# Usage: bench/spend_memory.sh [path/to/mirevane]
set -eu
exe=${1:-build/release/mirevane}
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/config/com.mirevane.app" "$home/state/com.mirevane.app" "$home/data" "$home/run" \
    "$home/claude/projects/p"
chmod 700 "$home/run"
printf '{"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": false, "claudeUsage": true}' \
    >"$home/config/com.mirevane.app/settings.json"
truncate -s 1G "$home/claude/projects/p/endless.jsonl"
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" CLAUDE_CONFIG_DIR="$home/claude" \
    "$exe" 2>"$home/stderr.txt" &
pid=$!
gib=1073741824
read_bytes() { awk '/^rchar:/ {print $2}' "/proc/$pid/io"; }
status() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$pid/status"; }
# The first scan has passed over the file once it has read a gibibyte.
i=0
until [ "$(read_bytes)" -ge "$gib" ]; do
    i=$((i + 1))
    if [ "$i" -gt 600 ]; then echo "the transcript wasn't read" >&2; cat "$home/stderr.txt" >&2; exit 1; fi
    sleep 0.1
done
first=$(read_bytes)
echo "after the first scan: peak resident $(($(status VmHWM) / 1024)) MiB, now $(($(status VmRSS) / 1024)) MiB"
sleep 20
echo "20 s later: read $(((($(read_bytes) - first)) / 1048576)) MiB more, peak resident $(($(status VmHWM) / 1024)) MiB"
