#!/usr/bin/env bash
# bench/adbreaks.sh [BUILD_DIR]: velmora-cli adbreaks on tygen programmes
# of every family with shows of three to five minutes (about 16 minutes a
# recording: breaks at the start and at the end, a break of one spot): how
# much of the advertising the proposed cuts take out and how much of the
# show, beside comskip's own cut list of the same stream, and the wall time
# of the detector beside that of our own steps (program stream, key frames,
# cut file). Builds the release programs and the adbreaks tests (default
# build-bench-adbreaks/); the encoded programmes are kept in its tygen-cache.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench-adbreaks}
VELMORA_TARGETS="adbreaks_tests velmora-cli tygen" "$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON \
  -DVELMORA_GUI=OFF >/dev/null
"$build/bin/adbreaks_tests" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_LongShows*' |
  grep -E '^(\[  (PASSED|FAILED) |[a-z0-9_]+: )'
