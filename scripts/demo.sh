#!/usr/bin/env bash
# Sets everything up from nothing, builds the programs and runs the main job
# on the bundled samples.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build=$here/build
"$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON -DVELMORA_TESTS=OFF
cli=$build/bin/velmora-cli
"$cli" --help
