#!/usr/bin/env bash
# bench/frame_cut.sh [BUILD_DIR]: what a cut exact to the picture adds to a
# mux job. The same 60-second tygen recording is multiplexed with one cut
# at group edges and with the same cut exact to the picture at both edges
# (each edge's group decoded by libquorvex.so and re-encoded by mpeg2enc);
# the difference of the medians, halved, is the cost of one edge.
#   VELMORA_BENCH_RUNS   runs of each job; the median is shown (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${VELMORA_BENCH_RUNS:-5}
source "$here/bench/setup.sh"
bench_build "${1:-$here/build-bench}"
bench_recording fae-dtivo-60s.ty --family dtivo --audio mp2 --rate 29.97 --seconds 60 --seed 7
bench_workdir fae
# A cut from a key frame 20 s in to one 40 s in, each opening a group of 15 pictures.
line=$(python3 - "$rec.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
keys = [p['pts'] for p in m['pictures'] if p['type'] == 'I']
first = m['pictures'][0]['pts']
def near(s):
    # The first key frame from s seconds on that opens a whole group of 15
    # (the encoded clip loops, and its last group is shorter).
    for a, b in zip(keys, keys[1:]):
        if a - first >= s * 90000 and b - a == 15 * 3003:
            return a
    return keys[-1]
def clock(t):
    ms = t // 90
    return '%02d:%02d:%02d.%03d' % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)
print(clock(near(20)) + '   ' + clock(near(40)))
PY
)
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
job() {  # job NAME FRAMES: median wall seconds of the mux job with that cut line
  local dir=$work/$1
  mkdir -p "$dir"
  ln -sf "$rec" "$dir/x.ty"
  printf '# cut\n\n%s   %s\n' "$line" "$2" > "$dir/x.ty.cut"
  for _ in $(seq "$runs"); do
    rm -f "$dir"/x.ty.mpg*
    local a b
    a=$(date +%s.%N)
    (cd "$dir" && "$cli" mux x.ty >/dev/null)
    b=$(date +%s.%N)
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", b - a }'
  done | median
}
group=$(job group "  -1   -1")
exact=$(job exact "   7    8")
echo "recording: $rec ($(du -h "$rec" | cut -f1)), cut $line"
echo "mux, cut at group edges        ${group} s (median of $runs)"
echo "mux, cut exact at both edges   ${exact} s (median of $runs)"
awk -v g="$group" -v e="$exact" 'BEGIN { printf "added per exact edge           %.2f s\n", (e - g) / 2 }'
