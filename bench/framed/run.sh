#!/usr/bin/env bash
# What the framed file costs and buys: size, wall time and peak memory of zem
# against block size (1, 4, 16, 64 MB, and the one-stream run as one block) and
# threads (1 and 2), on two inputs of 10 MB or more:
#   corpus  every file of the folder concatenated once
#   markov  text of a seeded order-4 Markov chain trained on the folder's text
#           files: real-text statistics without long exact repeats (repeating
#           the corpus would hand the one-stream model copies no real file has)
# Every framed file is decompressed again with two threads and compared.
#
#   bench/framed/run.sh [FOLDER]      (FOLDER defaults to $ZEMKIT_CORPUS_DIR)
# Environment:
#   MARKOV_BYTES  length of the Markov text (default 100000000)
#   BUILD_DIR     build folder of the kit (default build/release)
#   OUT_DIR       where framed.csv and framed.md go (default bench/results)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common.sh"
bench_corpus "${1:-}" "bench/framed/run.sh FOLDER (or set ZEMKIT_CORPUS_DIR to a folder of files)"
build=${BUILD_DIR:-$root/build/release}
out=${OUT_DIR:-$root/bench/results}
markovBytes=${MARKOV_BYTES:-100000000}
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 2; }

bench_build_zem "$build"
zem="$build/zem"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++20 "$root/bench/framed/markov_text.cpp" -o "$work/markov_text"

# Inputs: the folder's files in name order, and the Markov text trained on the text among them.
find "$corpus" -maxdepth 1 -type f ! -name '*.md' ! -name 'sha256sums.txt' -print0 | sort -z |
  xargs -0 cat > "$work/corpus"
mapfile -t texts < <(find "$corpus" -maxdepth 1 -type f \( -name '*.txt' -o -name '*.html' \
  -o -name '*.c' -o -name '*.lsp' -o -name '*.1' \) ! -name 'sha256sums.txt' | sort)
"$work/markov_text" "$markovBytes" 1 "${texts[@]}" > "$work/markov"

mkdir -p "$out"
csv="$out/framed.csv"
echo "input,input_bytes,blocks_mb,threads,bytes,wall_s,peak_mb,round_trip" > "$csv"
configs=("one-stream:" "1:1" "1:2" "4:1" "4:2" "16:1" "16:2" "64:1" "64:2")
for input in corpus markov; do
  size=$(stat -c %s "$work/$input")
  for config in "${configs[@]}"; do
    blocks=${config%%:*}
    threads=${config#*:}
    options=(/q --one-stream)
    label_blocks=one-stream
    label_threads=1
    if [ -n "$threads" ]; then
      options=(/q "/b$blocks" "/t$threads")
      label_blocks=$blocks
      label_threads=$threads
    fi
    /usr/bin/time -f "%e %M" -o "$work/time" "$zem" "${options[@]}" "$work/$input" "$work/c.zem" \
      > /dev/null
    read -r wall peak < "$work/time"
    bytes=$(stat -c %s "$work/c.zem")
    "$zem" /q /d /t2 "$work/c.zem" "$work/back" > /dev/null
    trip=ok
    cmp -s "$work/back" "$work/$input" || trip=FAILED
    echo "$input,$size,$label_blocks,$label_threads,$bytes,$wall,$((peak / 1024)),$trip" | tee -a "$csv"
    rm -f "$work/c.zem" "$work/back"
  done
done

python3 - "$csv" "$out/framed.md" "$(uname -n) $(nproc) cores, $(date -u +%Y-%m-%d)" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
lines = [f"Framed files against block size and threads ({sys.argv[3]}).", "",
         "| input | blocks (MB) | threads | bytes | size vs one stream | wall s | time vs one stream | peak MB | round trip |",
         "|---|---|---|---|---|---|---|---|---|"]
base = {}
for r in rows:
    if r["blocks_mb"] == "one-stream":
        base[r["input"]] = r
for r in rows:
    b = base[r["input"]]
    lines.append(f"| {r['input']} ({int(r['input_bytes']):,} B) | {r['blocks_mb']} | {r['threads']} | {int(r['bytes']):,} | "
                 f"{int(r['bytes']) / int(b['bytes']):.3f} | {float(r['wall_s']):.1f} | "
                 f"{float(r['wall_s']) / float(b['wall_s']):.2f} | {r['peak_mb']} | {r['round_trip']} |")
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
PY
echo "results: $csv, $out/framed.md" >&2
grep -q FAILED "$csv" && exit 1 || exit 0
