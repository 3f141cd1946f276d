#!/usr/bin/env bash
# bench/container.sh [BUILD_DIR]: the mkv and mp4 jobs on a 1 GiB tygen
# recording (the DTivo one of bench/mux.sh) beside the mux job, ffmpeg's copy
# of the same file to Matroska and plain cp, in one run with a warm page
# cache: wall seconds, MB/s, CPU seconds, peak RSS and ratios; last the mkv
# and mp4 wall times against mux's and ffmpeg's.
#   VELMORA_BENCH_DATA   where the recordings are kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_SIZES  recording sizes in MiB, run one after another (default "1024")
#   VELMORA_BENCH_RUNS   runs of each command; the median is shown (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/setup.sh"
bench_build "${1:-$here/build-bench}"
bench_workdir

for mb in ${VELMORA_BENCH_SIZES:-1024}; do
  bench_recording "mux-dtivo-${mb}m.ty" --family dtivo --audio mp2 --rate 29.97 --seconds 60 --megabytes "$mb" --seed 42
  cat "$rec" >/dev/null  # warm the page cache so every command reads the same way
  timing_init "$work"
  timing_add "velmora-cli-mux" "$cli" mux --no-preferences -o @OUT@ "$rec"
  timing_add "velmora-cli-mkv" "$cli" mkv --no-preferences -o @OUT@ "$rec"
  timing_add "velmora-cli-mp4" "$cli" mp4 --no-preferences -o @OUT@ "$rec"
  timing_add "ffmpeg-copy-mkv" ffmpeg -nostdin -v error -y -i "$rec" -c copy @OUT@/copy.mkv
  timing_add "ffmpeg-copy-vob" ffmpeg -nostdin -v error -y -i "$rec" -c copy -f vob @OUT@/copy.vob
  timing_add "cp" cp "$rec" @OUT@/copy.ty
  timing_run

  printf "\ninput: %s (%.1f MB), " "$rec" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
  timing_table "$bytes"
  for job in mkv mp4; do
    printf "velmora-cli-%s / velmora-cli-mux (wall, median of rounds): %s\n" "$job" \
      "$(timing_ratio "velmora-cli-$job" velmora-cli-mux 1)"
  done
  printf "velmora-cli-mkv / ffmpeg-copy-mkv (wall, median of rounds): %s\n" \
    "$(timing_ratio velmora-cli-mkv ffmpeg-copy-mkv 1)"
done
