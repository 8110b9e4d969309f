#!/usr/bin/env bash
# zem on data like users' data, beside the compressors people already have:
#   tar     at least 80 MB mixing the corpus, this machine's own programs
#           (/usr/bin) and libraries (/usr/lib/x86_64-linux-gnu), and a generated
#           database-like table (bench/mixed/make_table.py)
#   markov  40 MB of text from a seeded order-4 Markov chain trained on the
#           corpus's text files: text statistics without long repeats
#   random  32 MB of incompressible bytes (Python's seeded Mersenne Twister)
# For each: zem's defaults, --one-stream and -t2, every file of the tar
# compressed alone (summed), 7-Zip's PPMd, xz -9e and zpaq -m5; sizes, wall
# times and peak memory, every zem file decompressed and compared. The inputs
# were chosen before any of zem's frame rule was tuned, and none was used to tune it.
#
#   bench/mixed/run.sh [FOLDER]      (FOLDER defaults to $ZEMKIT_CORPUS_DIR)
# Environment:
#   BUILD_DIR  build folder of the kit (default build/release)
#   OUT_DIR    where mixed.csv and mixed.md go (default bench/results)
#   ROUNDS     rounds of every command, interleaved; the fastest counts (default 1)
#   KEEP_DIR   keep the inputs there (made once, reused when present)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common.sh"
bench_corpus "${1:-}" "bench/mixed/run.sh FOLDER (or set ZEMKIT_CORPUS_DIR to a folder of files)"
build=${BUILD_DIR:-$root/build/release}
out=${OUT_DIR:-$root/bench/results}
bench_install_missing xz:xz-utils 7zz:7zip zpaq:zpaq python3:python3 cmake:cmake time:time
bench_build_zem "$build"

work=${KEEP_DIR:-$(mktemp -d)}
[ -n "${KEEP_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
inputs=$work/inputs

# The tar's files: the corpus, then programs and libraries in name order, each
# set up to 30 MB, then the table. Regular files only (no links).
if [ ! -f "$inputs/tar" ]; then
  rm -rf "$work/tree" && mkdir -p "$work/tree"/{corpus,bin,lib} "$inputs"
  find "$corpus" -maxdepth 1 -type f ! -name '*.md' ! -name 'sha256sums.txt' \
    -exec cp {} "$work/tree/corpus/" \;
  take() { # folder, destination, bytes
    local total=0 f size
    while IFS= read -r -d '' f; do
      size=$(stat -c %s "$f")
      [ $((total + size)) -le "$3" ] || continue
      cp "$f" "$2/" && total=$((total + size))
    done < <(find "$1" -maxdepth 1 -type f ! -name '*.a' -print0 | sort -z)
  }
  take /usr/bin "$work/tree/bin" $((30 << 20))
  take /usr/lib/x86_64-linux-gnu "$work/tree/lib" $((30 << 20))
  python3 "$root/bench/mixed/make_table.py" $((12 << 20)) 1 > "$work/tree/table.txt"
  tar -C "$work/tree" --sort=name --owner=0 --group=0 --mtime=@0 -cf "$inputs/tar" .
  g++ -O2 -std=c++20 "$root/bench/framed/markov_text.cpp" -o "$work/markov_text"
  mapfile -t texts < <(find "$corpus" -maxdepth 1 -type f \( -name '*.txt' -o -name '*.html' \
    -o -name '*.c' -o -name '*.lsp' -o -name '*.1' \) ! -name 'sha256sums.txt' | sort)
  "$work/markov_text" 40000000 1 "${texts[@]}" > "$inputs/markov"
  python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(1).randbytes(32 << 20))' \
    > "$inputs/random"
fi

mkdir -p "$out"
python3 "$root/bench/mixed/measure.py" --work "$work" --zem "$build/zem" --out "$out" \
  --rounds "${ROUNDS:-1}"
