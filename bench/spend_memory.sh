#!/bin/sh
# Resident memory of the real executable while today's spend meets a hostile transcript.
#   endless: 1 GiB without a line feed (a sparse file: nothing on disk). The bound is 64 MiB; the
#            second scan, 15 s later, must read nothing of the file again.
#   ids:     64 priced replies, each with its own 4 MiB message id (256 MiB on disk). The bound
#            is 64 MiB, and what stays resident after the scan mustn't grow with the ids' bytes.
# Usage: bench/spend_memory.sh [path/to/mirevane] [endless|ids]
set -eu
exe=${1:-build/release/mirevane}
case=${2:-endless}
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/config/com.mirevane.app" "$home/state/com.mirevane.app" "$home/data" "$home/run" \
    "$home/claude/projects/p"
chmod 700 "$home/run"
printf '{"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": false, "claudeUsage": true}' \
    >"$home/config/com.mirevane.app/settings.json"
transcript="$home/claude/projects/p/today.jsonl"
case $case in
endless)
    truncate -s 1G "$transcript"
    ;;
ids)
    stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    i=0
    while [ "$i" -lt 64 ]; do
        i=$((i + 1))
        printf '{"type":"assistant","timestamp":"%s","requestId":"r","message":{"id":"%d' "$stamp" "$i"
        head -c 4194304 /dev/zero | tr '\0' 'm'
        printf '","model":"claude-sonnet-4-5","usage":{"output_tokens":1000}}}\n'
    done >"$transcript"
    ;;
*) echo "unknown case: $case" >&2; exit 2 ;;
esac
size=$(wc -c <"$transcript")
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" CLAUDE_CONFIG_DIR="$home/claude" \
    "$exe" 2>"$home/stderr.txt" &
pid=$!
read_bytes() { awk '/^rchar:/ {print $2}' "/proc/$pid/io"; }
status() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$pid/status"; }
# The first scan has passed over the transcript once it has read as many bytes.
i=0
until [ "$(read_bytes)" -ge "$size" ]; do
    i=$((i + 1))
    if [ "$i" -gt 600 ]; then echo "the transcript wasn't read" >&2; cat "$home/stderr.txt" >&2; exit 1; fi
    sleep 0.1
done
first=$(read_bytes)
echo "after the first scan: peak resident $(($(status VmHWM) / 1024)) MiB, now $(($(status VmRSS) / 1024)) MiB"
sleep 20
echo "20 s later: read $(((($(read_bytes) - first)) / 1048576)) MiB more, peak resident $(($(status VmHWM) / 1024)) MiB, now $(($(status VmRSS) / 1024)) MiB"
