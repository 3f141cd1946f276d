#!/usr/bin/env bash
# Fuzzing the parsers of outside input (libFuzzer, clang, ASan + UBSan).
#
#   fuzz/run.sh TARGET|all SECONDS   fuzz one target, or every target (at most
#                                    VELMORA_FUZZ_PARALLEL=4 at a time), for
#                                    SECONDS each or 10 million runs; new
#                                    inputs go to BUILD/corpus/TARGET
#   fuzz/run.sh --regress            every target briefly over its committed
#                                    corpus and recorded findings (~30 s in all)
#   fuzz/run.sh --list               the targets this tree builds
#
# Any crash, sanitizer report, leak or input slower than VELMORA_FUZZ_TIMEOUT
# seconds (1) ends with a non-zero status; the input is kept under
# BUILD/findings/TARGET/. BUILD is $VELMORA_FUZZ_BUILD, else build-fuzz in the
# repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${VELMORA_FUZZ_BUILD:-$root/build-fuzz}
jobs=${VELMORA_JOBS:-$(nproc)}
parallel=${VELMORA_FUZZ_PARALLEL:-4}

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 1 ] || usage
mode=$1
case $mode in
  --regress) seconds=${VELMORA_FUZZ_REGRESS_SECONDS:-2}; timeout=${VELMORA_FUZZ_TIMEOUT:-3} ;;
  --list) ;;
  -h|--help) usage ;;
  *) [ $# -eq 2 ] || usage; seconds=$2; timeout=${VELMORA_FUZZ_TIMEOUT:-1}
     [[ $seconds =~ ^[0-9]+$ ]] || usage ;;
esac

command -v clang++ >/dev/null || { echo "fuzz: clang++ not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
# Runs of several targets may start at once: one builds, the others wait.
mkdir -p "$build"
(
  flock 9
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --parallel "$jobs" >/dev/null
) 9>"$build/.build-lock" || { echo "fuzz: the build failed; rerun: cmake --build $build" >&2; exit 1; }
mapfile -t all < <(grep -v '^$' "$build/targets.txt")

if [ "$mode" = --list ]; then printf '%s\n' "${all[@]}"; exit 0; fi

# Largest input each target takes: ty targets hold several chunks.
max_len() {
  case $1 in
    ty_startup|process_file) echo 1048576 ;;
    ty_chunks_*|vob_parser) echo 524288 ;;
    overlay_bitmap) echo 400000 ;;
    *) echo 65536 ;;
  esac
}
dict_of() {
  case $1 in
    ty_*|vob_parser|process_file) echo "$here/dict/ty.dict" ;;
    *) [ -f "$here/dict/$1.dict" ] && echo "$here/dict/$1.dict" || true ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_target NAME SECONDS WORKDIR LOG [libFuzzer options...]
run_target() {
  local name=$1 secs=$2 work=$3 log=$4; shift 4
  local findings=$build/findings/$name
  mkdir -p "$work" "$findings"
  local seeds=()
  for d in "$here/corpus/$name" "$root/tests/fuzz_regress/cases/$name"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  local dict; dict=$(dict_of "$name")
  # One process per corpus directory: nothing to reload from it.
  local opts=(-max_total_time="$secs" -timeout="$timeout" -rss_limit_mb=2560 -max_len="$(max_len "$name")"
              -reload=0 -artifact_prefix="$findings/" -print_final_stats=1 "$@")
  [ -n "$dict" ] && opts+=(-dict="$dict")
  "$build/bin/fuzz_$name" "${opts[@]}" "$work" "${seeds[@]}" >"$log" 2>&1
}

# report NAME LOG STATUS
report() {
  local name=$1 log=$2 status=$3 runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    printf '%-22s ok     %12s runs\n' "$name" "${runs:-?}"
  else
    printf '%-22s FAILED (status %s) - log %s\n' "$name" "$status" "$log"
    grep -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|FUZZ CHECK|Test unit written' "$log" | head -5 | sed 's/^/    /'
  fi
}

if [ "$mode" = --regress ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  failed=0
  for name in "${all[@]}"; do
    status=0
    run_target "$name" "$seconds" "$tmp/$name" "$tmp/$name.log" -seed=1 || status=$?
    if [ "$status" -ne 0 ]; then
      mkdir -p "$build/logs" && cp "$tmp/$name.log" "$build/logs/$name.regress.log"
      report "$name" "$build/logs/$name.regress.log" "$status"
      failed=1
    else
      report "$name" "$tmp/$name.log" 0
    fi
  done
  exit $failed
fi

if [ "$mode" = all ]; then
  targets=("${all[@]}")
else
  printf '%s\n' "${all[@]}" | grep -qx "$mode" || { echo "fuzz: no target '$mode' (see --list)" >&2; exit 2; }
  targets=("$mode")
fi

mkdir -p "$build/logs"
failed=0
pids=() names=()
wait_one() {
  local pid=${pids[0]} name=${names[0]} status=0
  wait "$pid" || status=$?
  report "$name" "$build/logs/$name.log" "$status"
  [ "$status" -eq 0 ] || failed=1
  pids=("${pids[@]:1}") names=("${names[@]:1}")
}
for name in "${targets[@]}"; do
  [ "${#pids[@]}" -lt "$parallel" ] || wait_one
  run_target "$name" "$seconds" "$build/corpus/$name" "$build/logs/$name.log" \
    -runs="${VELMORA_FUZZ_RUNS:-10000000}" &
  pids+=("$!") names+=("$name")
done
while [ "${#pids[@]}" -gt 0 ]; do wait_one; done
exit $failed
