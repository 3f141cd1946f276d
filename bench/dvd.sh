#!/usr/bin/env bash
# bench/dvd.sh [BUILD_DIR]: a DVD build of three VOBs (made by velmora-cli vob
# from tygen recordings) with a template and a JPEG background, and how its
# wall time divides between our own steps (drawing the menu, tessary,
# spuweave, the XML, starting the tools) and the outside tools (mpeg2enc,
# dvdauthor), each build into an empty folder (erasing an earlier build is
# the removal of its VOBs, not a step of the build).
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
# mpeg2enc and dvdauthor run through wrappers that log their own wall time,
# so one build shows both shares.
mkdir "$work/tools"
for t in mpeg2enc dvdauthor; do
  real=$(command -v "$t")
  printf '#!/bin/sh\ns=$(date +%%s.%%N)\n"%s" "$@"\nrc=$?\necho "%s $s $(date +%%s.%%N)" >>"%s"\nexit $rc\n' \
    "$real" "$t" "$work/times" >"$work/tools/$t"
  chmod +x "$work/tools/$t"
done

now() { date +%s.%N; }
runs=${VELMORA_BENCH_RUNS:-3}
vobmb=$(du -cm "${vobs[@]}" | tail -1 | cut -f1)
printf "DVD build of 3 VOBs (%s MiB in all), template with a JPEG background, %s runs\n" "$vobmb" "$runs"
printf "%-6s %10s %10s %10s %12s %8s\n" run "whole s" "mpeg2enc s" "dvdauthor s" "our steps s" "ours %"
for r in $(seq 1 "$runs"); do
  rm -rf "$work/times" "$work/dvd"
  mkdir "$work/dvd"
  t0=$(now)
  "$cli" dvd --tools "$work/tools" --template "$work/menu.TMP" -o "$work/dvd" "${vobs[@]}" >"$work/build.log" 2>&1 \
    || { cat "$work/build.log" >&2; exit 1; }
  t1=$(now)
  awk -v r="$r" -v total="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" '
    { spent[$1] += $3 - $2 }
    END {
      own = total - spent["mpeg2enc"] - spent["dvdauthor"]
      printf "%-6s %10.2f %10.2f %10.2f %12.2f %7.1f%%\n", r, total, spent["mpeg2enc"], spent["dvdauthor"], own, 100 * own / total
    }' "$work/times"
done
