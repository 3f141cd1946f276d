#!/usr/bin/env bash
# Sets everything up from nothing, builds the programs and converts the
# bundled sample recordings into out/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build=${VELMORA_DEMO_BUILD:-$here/build}
"$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON -DVELMORA_TESTS=OFF
cli=$build/bin/velmora-cli
"$cli" --help
echo

out=${VELMORA_DEMO_OUT:-$here/out}
mkdir -p "$out"
samples=()
for f in "$here"/samples/*.ty "$here"/samples/*.tmf; do
  [ -e "$f" ] && samples+=("$f")
done
[ ${#samples[@]} -gt 0 ] || { echo "demo: no recordings in $here/samples" >&2; exit 1; }

# The outputs of an earlier demo run are the demo's own; clear them so the
# names stay the plain ones (velmora-cli itself never overwrites a file).
for f in "${samples[@]}"; do
  base=$(basename "$f")
  for ext in m2v m2a mpg vob vob.chp; do
    rm -f "$out/$base.$ext" "$out/$base"-[0-9]*."$ext"
  done
done

for job in split mux vob; do
  echo "== velmora-cli $job -j 3 -o out/ samples/*"
  "$cli" "$job" -j 3 -o "$out" "${samples[@]}"
  echo
done
echo "Output is in $out:"
for f in "${samples[@]}"; do
  base=$(basename "$f")
  ls -l "$out/$base".m2v "$out/$base".m2a "$out/$base".mpg "$out/$base".vob "$out/$base".vob.chp
done
