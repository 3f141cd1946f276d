#!/usr/bin/env bash
# bench/net.sh [BUILD_DIR]: transfers of a 1 GiB tygen recording from tivo-sim
# over loopback, in one run with a warm page cache: the store transfer
# (TyStream mode, one and two connections) beside cp of the file, the live
# Multiplex transfer beside mux of the stored file, and the simulator's own
# send rate (a reader that only counts bytes and copies none). Wall seconds,
# MB/s, CPU, peak RSS and ratios.
#   VELMORA_BENCH_DATA   where the recordings are kept (default BUILD_DIR/bench-data)
#   VELMORA_BENCH_SIZES  recording sizes in MiB (default "1024")
#   VELMORA_BENCH_RUNS   runs of each command; the median is shown (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/setup.sh"
bench_build "${1:-$here/build-bench}"
bench_workdir
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# Reads a stream request's reply to its end and counts it: the bytes are
# spliced to /dev/null, so the reader copies nothing and what is timed is the
# simulator's sending. It is woken per mebibyte, as velmora-cli's transfers
# are (each wake-up costs the sender on loopback). In C: an interpreter's
# start-up would be timed too.
reader=$work/count
cat >"$reader.c" <<'C'
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
int main(int argc, char** argv) {
    int s = socket(AF_INET, SOCK_STREAM, 0), p[2], null = open("/dev/null", O_WRONLY), wake = 1 << 20;
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[1]))};
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, (struct sockaddr*)&a, sizeof a) != 0 || write(s, "TYSTREAM 1", 10) != 10 || pipe(p) != 0) return 1;
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    setsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &wake, sizeof wake);
    long long n = 0;
    for (ssize_t k; (k = splice(s, NULL, p[1], NULL, 1 << 20, SPLICE_F_MOVE)) > 0; n += k)
        for (ssize_t left = k, m; left > 0; left -= m)
            if ((m = splice(p[0], NULL, null, NULL, left, SPLICE_F_MOVE)) <= 0) return 1;
    printf("%lld\n", n);
    return 0;
}
C
cc -O2 -o "$reader" "$reader.c"

for mb in ${VELMORA_BENCH_SIZES:-1024}; do
  bench_recording "mux-dtivo-${mb}m.ty" --family dtivo --audio mp2 --rate 29.97 --seconds 60 --megabytes "$mb" --seed 42
  shows=$work/shows-$mb
  mkdir -p "$shows"
  ln -sf "$rec" "$shows/rec.ty"
  printf 'Title=Bench\nFSID=1\n' >"$shows/rec.ty.show"
  "$build/bin/tivo-sim" --dir "$shows" --port 0 --telnet-port 0 >"$work/sim.txt" 2>/dev/null &
  sim_pid=$!
  for _ in $(seq 50); do grep -q port "$work/sim.txt" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/.* port \([0-9]*\), telnet.*/\1/p' "$work/sim.txt")
  get=("$cli" get --no-preferences --tivo 127.0.0.1 --port "$port" -o @OUT@)

  cat "$rec" >/dev/null  # warm the page cache so every command reads the same way
  timing_init "$work"
  timing_add "get-tystream-1conn" "${get[@]}" --sockets 1 1
  timing_add "get-tystream-2conn" "${get[@]}" --sockets 2 --local-address 127.0.0.1 1
  timing_add "cp" cp "$rec" @OUT@/copy.ty
  timing_add "get-multiplex" "${get[@]}" --sockets 1 --mode multiplex 1
  timing_add "velmora-cli-mux" "$cli" mux --no-preferences -o @OUT@ "$rec"
  timing_add "sim-send" "$reader" "$port"
  timing_add "ffmpeg-copy-vob" ffmpeg -nostdin -v error -y -i "$rec" -c copy -f vob @OUT@/copy.vob
  timing_run

  printf "\ninput: %s (%.1f MB), " "$rec" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
  timing_table "$bytes"
  printf "get-multiplex / velmora-cli-mux (wall, median of rounds): %s\n" \
    "$(timing_ratio get-multiplex velmora-cli-mux 1)"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
done
