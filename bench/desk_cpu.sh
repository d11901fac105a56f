#!/bin/sh
# Processor time of the real executable over 60 s with the layer shown and no hit regions, on the
# stand-in desktop (one display, an application and the desktop window).
# Usage: bench/desk_cpu.sh [path/to/mirevane] [seconds]
set -eu
exe=${1:-build/release/mirevane}
seconds=${2:-60}
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/config/com.mirevane.app" "$home/state/com.mirevane.app" "$home/data" "$home/run"
chmod 700 "$home/run"
printf '{"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": false}' \
    >"$home/config/com.mirevane.app/settings.json"
printf '{"windows": [{"id": 100, "class": "Notepad", "rect": [100, 100, 900, 700]}, {"id": 101, "class": "Progman", "rect": [0, 0, 1920, 1080]}], "shell": 101, "foreground": 100}' \
    >"$home/state/com.mirevane.app/desktop.json"
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" CLAUDE_CONFIG_DIR="$home/claude" \
    "$exe" 2>"$home/stderr.txt" &
pid=$!
# Start-up is not counted: measure from once the layer is shown.
i=0
until grep -q '"shown": true' "$home/state/com.mirevane.app/desktop-state.json" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 300 ]; then echo "the layer wasn't shown" >&2; cat "$home/stderr.txt" >&2; exit 1; fi
    sleep 0.1
done
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(cpu)
sleep "$seconds"
after=$(cpu)
awk -v used=$((after - before)) -v hz="$ticks" -v s="$seconds" \
    'BEGIN { printf "processor time over %d s: %.2f s (%.2f %% of one core)\n", s, used / hz, used * 100 / hz / s }'
