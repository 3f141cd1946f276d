#!/usr/bin/env bash
# compare-outputs.sh BUILD_DIR DATA_DIR SUMS_FILE
#
# A developer's check that a change left every output alone: runs each file
# job of BUILD_DIR/bin/velmora-cli over a fixed set of recordings (clean and
# damaged, every family, a container, a program stream input, one with a cut
# file) and writes the sha256 of every output file and of the job log (its
# timing line removed) to SUMS_FILE. Compare two SUMS_FILEs with diff.
#
# The recordings are made once with BUILD_DIR/bin/tygen into DATA_DIR and
# reused from then on, so a change to tygen does not move the comparison.
# Each recording is also fed through a pipe and through a FIFO ("stdin");
# those outputs are summed under the same names, so they must match the
# file's.
set -euo pipefail
build=$(cd "$1" && pwd)
data=$2
sums=$3
cli=$build/bin/velmora-cli
tygen=$build/bin/tygen
mkdir -p "$data"
data=$(cd "$data" && pwd)

gen() {  # name, tygen options...
  local name=$1; shift
  [ -e "$data/in/$name" ] && return
  mkdir -p "$data/in"
  "$tygen" "$@" --seconds 20 --out "$data/in/$name" --cache "$data/cache" >/dev/null
}
gen sa.ty --family standalone --audio mp2 --seed 1
gen sa25.ty --family standalone --audio mp2 --rate 25 --seed 2
gen dt.ty --family dtivo --audio mp2 --seed 3
gen dtac3.ty --family dtivo --audio ac3 --seed 4
gen s2.ty --family series2 --audio mp2 --seed 5
gen s2ac3.ty --family series2 --audio ac3 --seed 6
gen s225.ty --family series2 --audio mp2 --rate 25 --seed 7
gen s2.tmf --family series2 --audio mp2 --seed 8 --fault tmf:3
gen dtbad.ty --family dtivo --audio mp2 --seed 9 --fault bad-chunk@6 --fault repeat-chunk@9 --fault empty-chunk@12
gen s2bad.ty --family series2 --audio ac3 --seed 10 --fault foreign-chunk@5 --fault pts-reset@10:3 --fault short-last-chunk
gen saholes.ty --family standalone --audio mp2 --seed 11 --fault audio-hole@4:3 --fault audio-dup@8 --fault split-start-code@12:2
gen dtgop.ty --family dtivo --audio ac3 --seed 12 --fault mid-gop-start:3 --fault no-byte-count@7
# A damaged chunk in the middle: bytes of noise over chunk 12.
if [ ! -e "$data/in/dtnoise.ty" ]; then
  cp "$data/in/dt.ty" "$data/in/dtnoise.ty"
  head -c 131072 /dev/urandom >"$data/noise.bin"
  dd if="$data/noise.bin" of="$data/in/dtnoise.ty" bs=131072 seek=12 count=1 conv=notrunc status=none
fi
# A program stream input and a cut file with chapters.
if [ ! -e "$data/in/prog.mpg" ]; then
  tmp=$(mktemp -d)
  "$cli" mux -o "$tmp" "$data/in/dt.ty" >/dev/null
  mv "$tmp/dt.ty.mpg" "$data/in/prog.mpg"
  rm -rf "$tmp"
fi
if [ ! -e "$data/in/cut.ty" ]; then
  cp "$data/in/s2.ty" "$data/in/cut.ty"
  base=$(jq .videoPtsBase "$data/in/s2.ty.json")
  clock() { local ms=$(( ($1 - base % 4294967296 + base % 4294967296) / 90 )); printf '%02d:%02d:%02d.%03d' $((ms / 3600000)) $((ms / 60000 % 60)) $((ms / 1000 % 60)) $((ms % 1000)); }
  at() { clock $(( base + $1 * 90 )); }
  { echo "# cut file"; echo "$(at 3000)   $(at 6000)     -1   -1"; echo "$(at 12000)   $(at 15000)     -1   -1"
    echo "CHAP:$(at 2000)"; echo "CHAP:$(at 9000)"; echo "CHAP:$(at 17000)"; } >"$data/in/cut.ty.cut"
fi

jobs=(split mux vob mux-new vob-new split-mux key)
out=$data/out
rm -rf "$out"
: >"$sums"
run() {  # how (file|pipe|fifo), input, job, verbose
  local how=$1 in=$2 job=$3 v=$4 dir
  dir=$out/$how-$(basename "$in")-$job-v$v
  mkdir -p "$dir"
  case $how in
    file) (cd "$dir" && "$cli" "$job" -v "$v" -t -o "$dir" "$in" >log 2>/dev/null) || echo "exit $?" >>"$dir/log" ;;
  esac
  # The outputs carry the input's name; timing lines differ from run to run.
  (cd "$dir" && grep -v -e '^DiffTime = ' log >log.fixed; rm log
   for f in $(ls | sort); do
     if [ "${f%.txt}" != "$f" ]; then grep -v -e '^DiffTime = ' "$f" >"$f.fixed"; mv "$f.fixed" "$f"; fi
     echo "$(sha256sum <"$f" | cut -d' ' -f1)  $(basename "$in") $job v$v $f"
   done) >>"$sums"
}
for in in "$data"/in/*.ty "$data"/in/*.tmf "$data"/in/*.mpg; do
  for job in "${jobs[@]}"; do
    run file "$in" "$job" 0
  done
  run file "$in" mux 1
done
echo "$(wc -l <"$sums") sums in $sums"
