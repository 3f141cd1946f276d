#!/usr/bin/env bash
# bench/mux.sh [BUILD_DIR]: the mux and vob jobs on 1 GiB tygen recordings (DTivo and Series2),
# beside ffmpeg's copy to VOB and plain cp of the same file, in one run with
# a warm page cache: wall seconds, MB/s, CPU seconds, peak RSS and ratios.
#   VELMORA_BENCH_DATA   where the recordings are kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_SIZES  recording sizes in MiB, run one after another (default "1024";
#                        "1024 4096" shows that peak memory does not grow with the input)
#   VELMORA_BENCH_RUNS   runs of each command; the median is shown (default 5)
#   VELMORA_BENCH_FAMILIES recorder families, one recording each (default "dtivo series2")
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/setup.sh"
bench_build "${1:-$here/build-bench}"
bench_workdir

for family in ${VELMORA_BENCH_FAMILIES:-dtivo series2}; do
for mb in ${VELMORA_BENCH_SIZES:-1024}; do
  bench_recording "mux-$family-${mb}m.ty" --family "$family" --audio mp2 --rate 29.97 --seconds 60 --megabytes "$mb" --seed 42
  cat "$rec" >/dev/null  # warm the page cache so every command reads the same way
  timing_init "$work"
  timing_add "velmora-cli-mux" "$cli" mux -o @OUT@ "$rec"
  timing_add "velmora-cli-vob" "$cli" vob -o @OUT@ "$rec"
  timing_add "ffmpeg-copy-vob" ffmpeg -nostdin -v error -y -i "$rec" -c copy -f vob @OUT@/copy.vob
  timing_add "cp" cp "$rec" @OUT@/copy.ty
  timing_run

  printf "\ninput: %s (%s, %.1f MB), " "$rec" "$family" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
  timing_table "$bytes"
done
done
