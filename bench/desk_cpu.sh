#!/bin/sh
# Processor time of the real executable over 60 s with the layer shown and no hit regions, on the
# stand-in desktop (one display, an application and the desktop window).
#   plain: the description as small as it comes.
#   ahead: the same description padded to just under 16 MiB and dated a day ahead of the clock;
#          looked at often, it must be read once, not at every look.
# Usage: bench/desk_cpu.sh [path/to/mirevane] [seconds] [plain|ahead]
set -eu
exe=${1:-build/release/mirevane}
seconds=${2:-60}
case=${3:-plain}
. "$(dirname "$0")/program_cpu.sh"
make_home '{"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": false}'
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
desktop="$home/state/com.mirevane.app/desktop.json"
windows='"windows": [{"id": 100, "class": "Notepad", "rect": [100, 100, 900, 700]}, {"id": 101, "class": "Progman", "rect": [0, 0, 1920, 1080]}], "shell": 101, "foreground": 100'
case $case in
plain) printf '{%s}' "$windows" >"$desktop" ;;
ahead)
    {
        printf '{%s, "pad": "' "$windows"
        head -c $((16 * 1024 * 1024 - 1024)) /dev/zero | tr '\0' ' '
        printf '"}'
    } >"$desktop"
    touch -d '+1 day' "$desktop"
    ;;
*) echo "unknown case: $case" >&2; exit 2 ;;
esac
start_program "$exe"
# Start-up is not counted: measure from once the layer is shown.
i=0
until grep -q '"shown": true' "$home/state/com.mirevane.app/desktop-state.json" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 300 ]; then echo "the layer wasn't shown" >&2; cat "$home/stderr.txt" >&2; exit 1; fi
    sleep 0.1
done
processor_time "$seconds" 2
