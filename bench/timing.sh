# Sourced by the bench scripts: timing of whole commands with /usr/bin/time.
# Every command runs VELMORA_BENCH_RUNS times (default 5), in rounds that
# take each command once, so a change in the machine's load hits all of
# them alike; a command's row is its median wall and CPU time and its
# largest peak RSS. One run of a job that takes half a second moves by 10-20%
# on a busy machine; the median of five is steady to a few percent.
#   timing_init WORKDIR         where outputs and time files go
#   timing_add NAME CMD...      registers a command ("@OUT@" in it is its output directory)
#   timing_run                  runs the rounds; rows[] then holds "NAME SECS CPU RSS_KIB"
#   timing_table BYTES          prints the rows: seconds, MB/s and CPU per GB of a
#                               BYTES-long input, peak RSS, and the ratios to
#                               "cp" (wall) and "ffmpeg-copy-vob" (CPU)
#   timing_ratio NAME REF FIELD the median over rounds of NAME's FIELD (1 wall,
#                               2 CPU) divided by REF's in the same round: a
#                               slow spell of the machine hits both sides of
#                               each ratio alike
bench_runs=${VELMORA_BENCH_RUNS:-5}
timing_names=()
timing_cmds=()

declare -A timing_raw
timing_init() { timing_work=$1; rows=(); timing_names=(); timing_cmds=(); timing_raw=(); }

timing_ratio() {
  local -a a b
  read -r -a a <<<"${timing_raw[$1]:-}"
  read -r -a b <<<"${timing_raw[$2]:-}"
  local i out=()
  for i in "${!a[@]}"; do
    [ -n "${b[$i]:-}" ] || continue
    out+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" -v f="$3" 'BEGIN { split(x, p, ":"); split(y, q, ":");
      if (p[f] == "failed" || q[f] == "failed") exit; printf "%.4f\n", p[f] / (q[f] + 0.001) }')")
  done
  printf '%s\n' "${out[@]}" | grep -v '^$' | sort -n | awk '{ r[NR] = $1 } END { if (NR) print r[int((NR + 1) / 2)]; else print "nan" }'
}

timing_add() {
  local name=$1; shift
  timing_names+=("$name")
  local quoted
  printf -v quoted '%q ' "$@"
  timing_cmds+=("$quoted")
}

timing_run() {
  local i r name out qout qtime
  for ((r = 1; r <= bench_runs; r++)); do
    for i in "${!timing_names[@]}"; do
      name=${timing_names[$i]}
      out=$timing_work/o
      rm -rf "$out"; mkdir -p "$out"
      # Each command starts with no dirty pages of the one before still
      # being written back, which would otherwise slow whichever runs next.
      sync
      printf -v qout '%q' "$out"
      printf -v qtime '%q' "$timing_work/time.txt"
      if eval "/usr/bin/time -f '%e %U %S %M' -o $qtime ${timing_cmds[$i]//@OUT@/$qout}" \
          >"$timing_work/out.txt" 2>&1; then
        read -r secs user sys rss <"$timing_work/time.txt"
        echo "$secs $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $rss" >>"$timing_work/$name.runs"
      else
        echo "failed" >>"$timing_work/$name.runs"
        tail -3 "$timing_work/out.txt" >&2
      fi
    done
  done
  rm -rf "$timing_work/o"
  for name in "${timing_names[@]}"; do
    timing_raw[$name]=$(awk '{ printf "%s:%s ", $1, ($1 == "failed" ? "failed" : $2) }' "$timing_work/$name.runs")
    if grep -q failed "$timing_work/$name.runs"; then
      rows+=("$name failed - -")
      continue
    fi
    rows+=("$name $(sort -n -k1 "$timing_work/$name.runs" | awk '{ w[NR] = $1 } END { print w[int((NR + 1) / 2)] }') \
$(sort -n -k2 "$timing_work/$name.runs" | awk '{ c[NR] = $2 } END { print c[int((NR + 1) / 2)] }') \
$(sort -n -k3 "$timing_work/$name.runs" | tail -1 | awk '{ print $3 }')")
    rm -f "$timing_work/$name.runs"
  done
}

timing_table() {
  local bytes=$1 r
  printf "median of %d runs; ratios are medians of the ratios within each round\n" "$bench_runs"
  printf "%-18s %8s %8s %9s %10s %9s %10s %10s\n" "command" "seconds" "MB/s" "CPU s" "CPU s/GB" "RSS (MB)" "wall/cp" "CPU/ffmpeg"
  for r in "${rows[@]}"; do
    set -- $r
    if [ "$2" = failed ]; then printf "%-18s %8s\n" "$1" "failed"; continue; fi
    awk -v n="$1" -v s="$2" -v c="$3" -v k="$4" -v b="$bytes" -v rw="$(timing_ratio "$1" cp 1)" \
        -v rc="$(timing_ratio "$1" ffmpeg-copy-vob 2)" 'BEGIN {
      printf "%-18s %8.2f %8.1f %9.2f %10.2f %9.1f %9.2fx %9.2fx\n", n, s, b / 1048576 / (s + 0.001), c,
             c / (b / 1073741824), k / 1024, rw, rc }'
  done
}
