# Sourced by the bench scripts, after they set `here` (the source tree):
#   bench_build BUILD_DIR [CMAKE_ARGS...]   a release build without tests or
#                                           windows unless the arguments say so;
#                                           sets build, cli, tygen and data
#                                           (VELMORA_BENCH_DATA, else BUILD_DIR/bench-data)
#   bench_workdir [PREFIX]                  a scratch directory in data, removed
#                                           at exit; sets work
#   bench_recording FILE TYGEN_ARGS...      makes data/FILE with tygen, once;
#                                           sets rec and bytes
# and brings in the timing of whole commands (bench/timing.sh).
bench_build() {
  build=$1
  shift
  "$here/scripts/build.sh" "$build" -DVELMORA_RELEASE=ON -DVELMORA_TESTS=OFF -DVELMORA_GUI=OFF "$@" >/dev/null
  cli=$build/bin/velmora-cli
  tygen=$build/bin/tygen
  data=${VELMORA_BENCH_DATA:-$build/bench-data}
  mkdir -p "$data"
}

bench_workdir() {
  work=$(mktemp -d "$data/${1:-run}.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

bench_recording() {
  rec=$data/$1
  shift
  if [ ! -s "$rec" ] || [ ! -s "$rec.json" ]; then
    echo "bench: generating $(basename "$rec") with tygen $* (once)..." >&2
    rm -f "$rec" "$rec.json"
    "$tygen" "$@" --out "$rec" >/dev/null
  fi
  bytes=$(stat -L -c %s "$rec")
}

source "$here/bench/timing.sh"
