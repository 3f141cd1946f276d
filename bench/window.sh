#!/usr/bin/env bash
# bench/window.sh [BUILD_DIR]: how long the main window's event loop is kept
# from running while a job runs. A 1 ms timer in the window's thread notes
# the largest gap between its ticks during a mux job of a 1 GiB tygen
# recording, at verbose level 0 and at level 1 (a trace line per chunk),
# during the Matroska and MP4 jobs of the same recording, and
# during a Refresh of a 300-show list from the TiVo simulator; and the
# window's log over ten hours of progress lines (its largest size, and the
# time per line at the start and at the end).
#   VELMORA_BENCH_DATA  where the recording is kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_MB    its size in MiB (default 1024)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench-window}
VELMORA_TARGETS="shell_stall_probe tygen" \
  "$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON -DVELMORA_TESTS=ON >/dev/null
data=${VELMORA_BENCH_DATA:-$build/bench-data}
mb=${VELMORA_BENCH_MB:-1024}
mkdir -p "$data"
rec=$data/mux-${mb}m.ty
if [ ! -s "$rec" ]; then
  echo "bench: generating a ${mb} MiB DTivo recording with tygen (once)..." >&2
  "$build/bin/tygen" --family dtivo --audio mp2 --rate 29.97 --seconds 60 --megabytes "$mb" --seed 42 --out "$rec" >/dev/null
fi
cat "$rec" >/dev/null  # warm the page cache
echo "input: $rec ($(( $(stat -L -c %s "$rec") / 1048576 )) MiB)"
for verbose in 0 1; do
  QT_QPA_PLATFORM=offscreen "$build/bin/shell_stall_probe" mux "$rec" "$verbose" 2>/dev/null
done
for job in mkv mp4; do
  QT_QPA_PLATFORM=offscreen "$build/bin/shell_stall_probe" $job "$rec" 0 2>/dev/null
done
QT_QPA_PLATFORM=offscreen "$build/bin/shell_stall_probe" refresh 300 2>/dev/null
QT_QPA_PLATFORM=offscreen "$build/bin/shell_stall_probe" log 36000 2>/dev/null
