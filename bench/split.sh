#!/usr/bin/env bash
# bench/split.sh [BUILD_DIR]: throughput and peak memory of the split job on
# a 1 GiB tygen recording, beside plain cp and ffmpeg's copy to VOB of the
# same file, in one run with a warm page cache.
#   VELMORA_BENCH_DATA  where the recording is kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_MB    size of the recording in MiB (default 1024)
#   VELMORA_BENCH_RUNS  runs of each command; the median is shown (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
"$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON -DVELMORA_TESTS=OFF -DVELMORA_GUI=OFF >/dev/null
cli=$build/bin/velmora-cli
tygen=$build/bin/tygen
mb=${VELMORA_BENCH_MB:-1024}
data=${VELMORA_BENCH_DATA:-$build/bench-data}
mkdir -p "$data"
rec=$data/split-${mb}m.ty
if [ ! -s "$rec" ] || [ ! -s "$rec.json" ]; then
  echo "bench: generating a ${mb} MiB DTivo recording with tygen (once)..." >&2
  rm -f "$rec" "$rec.json"
  "$tygen" --family dtivo --audio mp2 --rate 29.97 --seconds 60 --megabytes "$mb" --seed 42 --out "$rec" >/dev/null
fi
bytes=$(stat -L -c %s "$rec")
work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$rec" >/dev/null  # warm the page cache so every run reads the same way

source "$here/bench/timing.sh"
timing_init "$work"
timing_add "velmora-cli-split" "$cli" split -o @OUT@ "$rec"
timing_add "cp" cp "$rec" @OUT@/copy.ty
timing_add "ffmpeg-copy-vob" ffmpeg -nostdin -v error -y -i "$rec" -c copy -f vob @OUT@/copy.vob
timing_run

printf "input: %s (%.1f MB), median of %d runs; ratios are medians of the ratios within each round\n" \
  "$rec" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$bench_runs"
printf "%-20s %9s %10s %9s %10s %14s %12s %12s\n" "command" "seconds" "MB/s" "CPU s" "CPU s/GB" "peak RSS (MB)" "time vs cp" "CPU/ffmpeg"
for r in "${rows[@]}"; do
  set -- $r
  if [ "$2" = failed ]; then printf "%-20s %9s\n" "$1" "failed"; continue; fi
  awk -v n="$1" -v s="$2" -v u="$3" -v k="$4" -v b="$bytes" -v rw="$(timing_ratio "$1" cp 1)" \
      -v rc="$(timing_ratio "$1" ffmpeg-copy-vob 2)" 'BEGIN {
    printf "%-20s %9.2f %10.1f %9.2f %10.2f %14.1f %11.2fx %11.2fx\n", n, s, b / 1048576 / (s + 0.001), u,
           u / (b / 1073741824), k / 1024, rw, rc }'
done
