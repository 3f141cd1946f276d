#!/usr/bin/env bash
# bench/dvd.sh [BUILD_DIR]: a DVD build of three VOBs (made by velmora-cli vob
# from tygen recordings) with a template and a JPEG background, and how its
# wall time divides between our own steps (drawing the menu, tessary,
# spuweave, the XML, starting the tools) and the outside tools (mpeg2enc,
# dvdauthor). The tools' share is timed by running the build's make.sh line
# by line in a copy of the DVD folder.
#   VELMORA_BENCH_DATA  where the recordings are kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_MB    size of each recording in MiB (default 200)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
"$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON -DVELMORA_TESTS=OFF >/dev/null
cli=$build/bin/velmora-cli
data=${VELMORA_BENCH_DATA:-$build/bench-data}
mb=${VELMORA_BENCH_MB:-200}
mkdir -p "$data"
work=$(mktemp -d "$data/dvd.XXXXXX")
trap 'rm -rf "$work"' EXIT

vobs=()
for i in 1 2 3; do
  rec=$data/dvd-$i-${mb}m.ty
  if [ ! -s "$rec" ] || [ ! -s "$rec.json" ]; then
    echo "bench: generating a ${mb} MiB recording with tygen (once)..." >&2
    rm -f "$rec" "$rec.json"
    "$build/bin/tygen" --family dtivo --audio mp2 --rate 29.97 --seconds 60 --megabytes "$mb" --seed "$i" \
      --out "$rec" >/dev/null
  fi
  "$cli" vob -o "$work" "$rec" >/dev/null
  vobs+=("$work/$(basename "$rec").vob")
done
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x480 -frames:v 1 "$work/back.jpg"
cp "$here/templates/Classic.TMP" "$work/menu.TMP"
sed -i 's/^HEADER:$/HEADER:\nBITMAP:back.jpg/' "$work/menu.TMP"
mkdir "$work/dvd"

now() { date +%s.%N; }
t0=$(now)
"$cli" dvd --template "$work/menu.TMP" -o "$work/dvd" "${vobs[@]}" >"$work/build.log" 2>&1
total=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')

# The same tool runs again, one at a time, in a copy of what our steps wrote.
mkdir "$work/again"
cp "$work"/dvd/{menu.bmp,overlay.bmp,vmgm.xml} "$work"/dvd/vts*.xml "$work/again/"
declare -A spent
while IFS= read -r line; do
  case "$line" in '#'*|set*|cd*) continue ;; esac
  tool=$(basename "${line%% *}")
  s=$(now)
  (cd "$work/again" && eval "$line") >/dev/null 2>&1
  spent[$tool]=$(awk -v a="${spent[$tool]:-0}" -v s="$s" -v e="$(now)" 'BEGIN { print a + e - s }')
done <"$work/dvd/make.sh"

vobmb=$(du -cm "${vobs[@]}" | tail -1 | cut -f1)
printf "DVD build of 3 VOBs (%s MiB in all), template with a JPEG background\n" "$vobmb"
printf "%-28s %8.2f s\n" "whole build (velmora-cli dvd)" "$total"
for t in tessary mpeg2enc spuweave dvdauthor; do printf "  %-26s %8.2f s\n" "$t" "${spent[$t]:-0}"; done
awk -v t="$total" -v m="${spent[mpeg2enc]:-0}" -v d="${spent[dvdauthor]:-0}" 'BEGIN {
  own = t - m - d
  printf "our own steps (all but mpeg2enc and dvdauthor) %6.2f s = %.1f%% of the build\n", own, 100 * own / t }'
