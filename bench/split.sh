#!/usr/bin/env bash
# bench/split.sh [BUILD_DIR]: throughput and peak memory of the split job on
# a 1 GiB tygen recording, beside plain cp and ffmpeg's copy to VOB of the
# same file, in one run with a warm page cache.
#   VELMORA_BENCH_DATA  where the recording is kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_MB    size of the recording in MiB (default 1024)
#   VELMORA_BENCH_RUNS  runs of each command; the median is shown (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/setup.sh"
bench_build "${1:-$here/build-bench}"
mb=${VELMORA_BENCH_MB:-1024}
bench_recording "mux-dtivo-${mb}m.ty" --family dtivo --audio mp2 --rate 29.97 --seconds 60 --megabytes "$mb" --seed 42
bench_workdir
cat "$rec" >/dev/null  # warm the page cache so every run reads the same way

timing_init "$work"
timing_add "velmora-cli-split" "$cli" split -o @OUT@ "$rec"
timing_add "cp" cp "$rec" @OUT@/copy.ty
timing_add "ffmpeg-copy-vob" ffmpeg -nostdin -v error -y -i "$rec" -c copy -f vob @OUT@/copy.vob
timing_run

printf "input: %s (%.1f MB), " "$rec" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
timing_table "$bytes"
