#!/usr/bin/env bash
# Peak resident memory of zem at -m16, -m256 and the default budget on the largest
# file of the folder ZEMKIT_CORPUS_DIR, compressing and decompressing, measured
# with GNU time. Writes a Markdown table to bench/results/zem-memory.md and prints it.
#   ZEMKIT_CORPUS_DIR=FOLDER bench/memory/zem_peak_memory.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
corpus=${ZEMKIT_CORPUS_DIR:?set ZEMKIT_CORPUS_DIR to a folder of files}
[ -x /usr/bin/time ] || { apt-get update && apt-get install -y time; }
[ -x "$build/zem" ] || cmake --workflow --preset release > /dev/null

largest=$(ls -S "$corpus" | grep -v -E '\.md$|sha256sums' | head -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$root/bench/results/zem-memory.md"
mkdir -p "$root/bench/results"
{
  echo "Peak resident memory of zem on $largest ($(stat -c %s "$corpus/$largest") bytes), $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
  echo
  echo "| setting | compress peak RSS (MB) | decompress peak RSS (MB) | compressed bytes | tree memory reported |"
  echo "|---|---|---|---|---|"
  for opt in -m16 -m256 ""; do
    /usr/bin/time -f %M -o "$work/enc" "$build/zem" -q $opt "$corpus/$largest" "$work/f.zem" > "$work/report"
    /usr/bin/time -f %M -o "$work/dec" "$build/zem" -q -d "$work/f.zem" "$work/f.out" > /dev/null
    cmp -s "$corpus/$largest" "$work/f.out" || { echo "round trip failed for $opt" >&2; exit 1; }
    tree=$(tr '\r' '\n' < "$work/report" | grep -o 'M[0-9]*' | tail -n 1 | tr -d M)
    printf '| %s | %.1f | %.1f | %s | %.1f MB |\n' "${opt:-default (-m1024)}" \
      "$(echo "$(cat "$work/enc") / 1024" | bc -l)" "$(echo "$(cat "$work/dec") / 1024" | bc -l)" \
      "$(stat -c %s "$work/f.zem")" "$(echo "$tree / 1048576" | bc -l)"
  done
} | tee "$out"
