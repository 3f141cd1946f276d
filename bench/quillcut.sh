#!/usr/bin/env bash
# bench/quillcut.sh [BUILD_DIR]: the cut editor's speed figures. Builds the
# release programs (default build-bench/), makes a key file of a tygen
# recording with velmora-cli, stretches it to the key frames of a two-hour
# recording (15,000, VELMORA_BENCH_KEYS), and measures opening it (checks
# and index pass), showing one key frame at 720x480 (read, decode, convert,
# draw) and stepping through 1,000 key frames; and, on the recording
# itself, re-reading one group of pictures and decoding it into the frame
# editor's field list. The page cache is warm, as
# it is when the editor opens a key file Velmora has just written.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
keys=${VELMORA_BENCH_KEYS:-15000}
VELMORA_TARGETS="quillcut_bench velmora-cli tygen" "$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON -DVELMORA_TESTS=OFF
data=${VELMORA_BENCH_DATA:-$build/bench-data}
mkdir -p "$data"
if [ ! -f "$data/quillcut-src.ty.key" ]; then
  "$build/bin/tygen" --family dtivo --audio mp2 --rate 29.97 --seconds 20 --seed 1 --overwrite --out "$data/quillcut-src.ty" >/dev/null
  (cd "$data" && "$build/bin/velmora-cli" key quillcut-src.ty >/dev/null)
fi
long=$data/quillcut-$keys.key
[ -f "$long" ] || "$build/bin/quillcut_bench" make-long "$data/quillcut-src.ty.key" "$long" "$keys"
cat "$long" >/dev/null
echo "key file: $(du -h "$long" | cut -f1)"
"$build/bin/quillcut_bench" run "$long"
"$build/bin/quillcut_bench" group "$data/quillcut-src.ty.key"
