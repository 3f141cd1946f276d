#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure and build into DIR.
# VELMORA_JOBS sets the parallel jobs; VELMORA_TARGETS (space separated) limits the targets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
targets=()
for t in ${VELMORA_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" --parallel "${VELMORA_JOBS:-$(nproc)}" "${targets[@]}"
