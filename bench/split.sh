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

printf "input: %s (%.1f MB), " "$rec" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
timing_table "$bytes"
