#!/usr/bin/env bash
# bench/transcode.sh [BUILD_DIR]: CPU seconds per hour of audio of every
# transcoding mode, velmora-cli's split job beside ffmpeg converting the same
# audio (the recording's own Layer II stream) the same way, in one run.
#   VELMORA_BENCH_DATA     where the recording is kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_SECONDS  length of the recording (default 600)
#   VELMORA_BENCH_RUNS     runs of each command; the median is shown (default 5)
#   VELMORA_BENCH_MODES    the modes to run (default "1 2 3 4 5 6 7 8")
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/setup.sh"
bench_build "${1:-$here/build-bench}"
seconds=${VELMORA_BENCH_SECONDS:-600}
# Layer II at 48 kHz, 192 kbit/s
bench_recording "transcode-${seconds}s.ty" --family dtivo --audio mp2 --rate 29.97 --seconds "$seconds" --seed 42
# The recording's audio as the split job writes it untouched: what ffmpeg converts.
audio=$data/transcode-${seconds}s.m2a
if [ ! -s "$audio" ]; then
  tmp=$(mktemp -d "$data/audio.XXXXXX")
  "$cli" split --no-preferences -o "$tmp" "$rec" >/dev/null
  mv "$tmp/$(basename "$rec").m2a" "$audio"
  rm -rf "$tmp"
fi
hours=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$audio" | awk '{ print $1 / 3600 }')
bench_workdir
cat "$rec" "$audio" >/dev/null  # warm the page cache

# mode: rate, bit rate and codec of the mode table
declare -A ffargs=(
  [1]="-ar 44100 -c:a mp2 -b:a 160k -f mp2" [2]="-ar 44100 -c:a mp2 -b:a 192k -f mp2"
  [3]="-ar 44100 -c:a mp2 -b:a 224k -f mp2" [4]="-ar 48000 -c:a mp2 -b:a 160k -f mp2"
  [5]="-ar 48000 -c:a mp2 -b:a 192k -f mp2" [6]="-ar 48000 -c:a mp2 -b:a 224k -f mp2"
  [7]="-ar 48000 -c:a ac3 -b:a 384k -f ac3" [8]="-ar 48000 -c:a ac3 -b:a 384k -f ac3")
modes=${VELMORA_BENCH_MODES:-1 2 3 4 5 6 7 8}

timing_init "$work"
timing_add "split" "$cli" split --no-preferences -o @OUT@ "$rec"
for m in $modes; do
  timing_add "split-$m" "$cli" split --no-preferences --transcode "$m" -o @OUT@ "$rec"
  # shellcheck disable=SC2086
  timing_add "ffmpeg-$m" ffmpeg -nostdin -v error -y -i "$audio" ${ffargs[$m]} @OUT@/out
done
timing_run

# cpu_of NAME: the median CPU seconds of a command
cpu_of() { local r f; for r in "${rows[@]}"; do read -r -a f <<<"$r"; if [ "${f[0]}" = "$1" ]; then echo "${f[2]}"; fi; done; }
printf "input: %s, %.3f hours of audio; median of %d runs; ratios are medians of the\n" "$rec" "$hours" "$bench_runs"
printf "per-round ratios. CPU seconds (user + system) per hour of audio.\n"
printf "%-5s %14s %14s %9s %16s %9s\n" "mode" "velmora-cli" "ffmpeg" "ratio" "velmora - split" "ratio"
base=$(cpu_of split)
for m in $modes; do
  ours=$(cpu_of "split-$m")
  theirs=$(cpu_of "ffmpeg-$m")
  awk -v m="$m" -v o="$ours" -v t="$theirs" -v b="$base" -v h="$hours" -v r="$(timing_ratio "split-$m" "ffmpeg-$m" 2)" 'BEGIN {
    printf "%-5s %14.2f %14.2f %8.2fx %16.2f %8.2fx\n", m, o / h, t / h, r, (o - b) / h, (o - b) / (t + 0.001) }'
done
printf "split without transcoding: %.2f CPU s per hour of audio (the video's share of every row)\n" \
  "$(awk -v b="$base" -v h="$hours" 'BEGIN { print b / h }')"
