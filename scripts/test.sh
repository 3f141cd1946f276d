#!/usr/bin/env bash
# Sets everything up from nothing and runs the whole test suite, built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build=${VELMORA_TEST_BUILD:-$here/build-test}
"$here/scripts/build.sh" "$build" -DVELMORA_SANITIZE=ON
if [ -x "$here/fuzz/run.sh" ]; then "$here/fuzz/run.sh" --regress; fi
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
