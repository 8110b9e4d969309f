#!/usr/bin/env bash
# Encode and decode throughput of morvane on files of a folder.
#
# Each file is compressed and decompressed by the real program under hyperfine,
# so the "mean" and "best" figures are whole runs: process start, reading the
# file, the coding pass and writing the result. The "pass" figure is the coding
# pass alone, from the timing line the program prints (best of 5 runs; its
# millisecond resolution makes it coarse for small files). Throughput is always
# counted in uncompressed bytes (MB = 10^6 bytes), for decoding too, so the
# columns compare directly.
#
# Usage: bench/morvane/bench.sh [RUNS] [FILE...]   (from anywhere; RUNS defaults
# to 10; FILEs are names in the folder, by default every file in it. The README's
# table is: bench/morvane/bench.sh 10 alice29.txt asyoulik.txt lcet10.txt
# plrabn12.txt world192.txt bible.txt)
# Environment: ZEMKIT_CORPUS_DIR (the folder, needed), BUILD_DIR (default
# build/bench-morvane), JSON_DIR (keep hyperfine's JSON there; default: discarded).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-10}"
shift $(( $# > 0 ? 1 : 0 ))
build="${BUILD_DIR:-$root/build/bench-morvane}"
corpus="${ZEMKIT_CORPUS_DIR:?set ZEMKIT_CORPUS_DIR to a folder of files}"
texts=()
for f in "$corpus"/*; do [ -f "$f" ] && texts+=("$(basename "$f")"); done
if [ $# -gt 0 ]; then texts=("$@"); fi
[ ${#texts[@]} -gt 0 ] || { echo "bench: no files in $corpus" >&2; exit 1; }

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v jq >/dev/null || need+=(jq)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${need[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target morvane >/dev/null
program="$build/morvane"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
json="${JSON_DIR:-$work}"
mkdir -p "$json"

# Mean and fastest seconds of one hyperfine run, from its JSON export. The
# fastest run is the better figure on a machine shared with other work.
times_of() { jq -r '.results[0] | "\(.mean) \(.min)"' "$1"; }

# Best coding-pass time in seconds over 5 runs of: morvane ARGS..., read from the
# ", S.mmms" the program prints after the pass.
pass_of() {
  for _ in 1 2 3 4 5; do "$program" "$@" | sed -n 's/.*Successfully, \([0-9]*\.[0-9]*\)s$/\1/p'; done |
    sort -g | head -n 1
}

printf '%-14s %10s %10s %6s | %-23s | %-23s\n' "" "" "" "" "encode MB/s" "decode MB/s"
printf '%-14s %10s %10s %6s | %7s %7s %7s | %7s %7s %7s\n' file bytes coded ratio \
  mean best pass mean best pass
for name in "${texts[@]}"; do
  file="$corpus/$name"
  bytes=$(stat -c %s "$file")
  "$program" e "$file" "$work/coded" >/dev/null
  coded=$(stat -c %s "$work/coded")
  hyperfine -N --warmup 2 --runs "$runs" --style none \
    --export-json "$json/$name.encode.json" "$program e $file $work/out.ari" >/dev/null
  hyperfine -N --warmup 2 --runs "$runs" --style none \
    --export-json "$json/$name.decode.json" "$program d $work/coded $work/out.unp" >/dev/null
  cmp -s "$file" "$work/out.unp" || { echo "bench: $name did not round-trip" >&2; exit 1; }
  read -r enc encBest < <(times_of "$json/$name.encode.json")
  read -r dec decBest < <(times_of "$json/$name.decode.json")
  encPass=$(pass_of e "$file" "$work/out.ari")
  decPass=$(pass_of d "$work/coded" "$work/out.unp")
  awk -v n="$name" -v b="$bytes" -v c="$coded" -v e="$enc" -v eb="$encBest" -v ep="$encPass" \
      -v d="$dec" -v db="$decBest" -v dp="$decPass" '
    function rate(t) { return t > 0 ? sprintf("%7.1f", b / t / 1e6) : sprintf("%7s", "-") }
    BEGIN { printf "%-14s %10d %10d %6.3f | %s %s %s | %s %s %s\n", n, b, c, c / b,
            rate(e), rate(eb), rate(ep), rate(d), rate(db), rate(dp) }'
done
