#!/usr/bin/env bash
# bench/frame_cut.sh [--pulldown] [BUILD_DIR]: what a cut exact to the
# picture adds to a mux job. The same 60-second tygen recording is
# multiplexed with one cut at group edges and with the same cut exact to the
# picture at both edges (each edge's group decoded by libquorvex.so and
# re-encoded by mpeg2enc); the difference of the medians, halved, is the
# cost of one edge. --pulldown: a film recording with 3:2 pulldown (groups
# of 12 pictures, 30 fields), its edges on repeated third fields.
#   VELMORA_BENCH_RUNS   runs of each job; the median is shown (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${VELMORA_BENCH_RUNS:-5}
pulldown=
if [ "${1:-}" = --pulldown ]; then pulldown=1; shift; fi
source "$here/bench/setup.sh"
bench_build "${1:-$here/build-bench}"
if [ -n "$pulldown" ]; then
  bench_recording fae-pulldown-60s.ty --family dtivo --audio mp2 --rate 29.97 --pulldown --seconds 60 --seed 7
  entries="   7   12"   # the third fields of the group's third and fifth pictures
else
  bench_recording fae-dtivo-60s.ty --family dtivo --audio mp2 --rate 29.97 --seconds 60 --seed 7
  entries="   7    8"
fi
bench_workdir fae
# A cut from a key frame 20 s in to one 40 s in, each opening a whole group
# (15 pictures; with pulldown 12 pictures showing 30 fields).
line=$(python3 - "$rec.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
keys = [p['pts'] for p in m['pictures'] if p['type'] == 'I']
first = m['pictures'][0]['pts']
span = 15 * 3003 if not m.get('pulldown') else 30 * 3003 // 2
def near(s):
    # The first key frame from s seconds on that opens a whole group (the
    # encoded clip loops, and its last group is shorter).
    for a, b in zip(keys, keys[1:]):
        if a - first >= s * 90000 and b - a == span:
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
exact=$(job exact "$entries")
echo "recording: $rec ($(du -h "$rec" | cut -f1)), cut $line"
echo "mux, cut at group edges        ${group} s (median of $runs)"
echo "mux, cut exact at both edges   ${exact} s (median of $runs)"
awk -v g="$group" -v e="$exact" 'BEGIN { printf "added per exact edge           %.2f s\n", (e - g) / 2 }'
