#!/bin/sh
# Processor time of the real executable over 60 s with the layer shown and no hit regions, on the
# stand-in desktop (one display, an application and the desktop window).
# Usage: bench/desk_cpu.sh [path/to/mirevane] [seconds]
set -eu
exe=${1:-build/release/mirevane}
seconds=${2:-60}
. "$(dirname "$0")/program_cpu.sh"
make_home '{"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": false}'
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
printf '{"windows": [{"id": 100, "class": "Notepad", "rect": [100, 100, 900, 700]}, {"id": 101, "class": "Progman", "rect": [0, 0, 1920, 1080]}], "shell": 101, "foreground": 100}' \
    >"$home/state/com.mirevane.app/desktop.json"
start_program "$exe"
# Start-up is not counted: measure from once the layer is shown.
i=0
until grep -q '"shown": true' "$home/state/com.mirevane.app/desktop-state.json" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 300 ]; then echo "the layer wasn't shown" >&2; cat "$home/stderr.txt" >&2; exit 1; fi
    sleep 0.1
done
processor_time "$seconds" 2
