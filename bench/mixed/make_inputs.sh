#!/usr/bin/env bash
# Makes the large inputs of bench/mixed/run.sh, which bench/speed/run.sh times too,
# so that both benchmarks measure the same bytes:
#   WORKDIR/inputs/tar     at least 80 MB mixing the corpus, this machine's own
#                          programs (/usr/bin) and libraries (/usr/lib/x86_64-linux-gnu),
#                          and a generated database-like table (bench/mixed/make_table.py)
#   WORKDIR/inputs/markov  40,000,000 bytes of text from a seeded order-4 Markov chain
#                          (bench/framed/markov_text.cpp) trained on the corpus's text files
#   WORKDIR/inputs/random  32 MiB of incompressible bytes (Python's seeded Mersenne Twister)
#   WORKDIR/tree           the files the tar holds
# Made once: when WORKDIR/inputs/made records the same corpus and sizes, the inputs
# there are reused as they are; otherwise all of them are made again.
#
#   bench/mixed/make_inputs.sh WORKDIR CORPUS
# Environment (smaller inputs for trying the benchmark scripts out; the defaults are
# the benchmark's, and the tar is at least 80 MB only with them):
#   MIXED_SET_BYTES     bytes taken from the programs, and again from the libraries
#                       (default 31457280, 30 MiB)
#   MIXED_TABLE_BYTES   bytes of the table (default 12582912, 12 MiB)
#   MIXED_MARKOV_BYTES  bytes of Markov text (default 40000000)
#   MIXED_RANDOM_BYTES  bytes of random input (default 33554432, 32 MiB)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common.sh"
[ $# -eq 2 ] || { echo "usage: $0 WORKDIR CORPUS" >&2; exit 2; }
mkdir -p "$1"
work=$(cd "$1" && pwd)
bench_corpus "$2" "$0 WORKDIR CORPUS"
set_bytes=${MIXED_SET_BYTES:-$((30 << 20))}
table_bytes=${MIXED_TABLE_BYTES:-$((12 << 20))}
markov_bytes=${MIXED_MARKOV_BYTES:-40000000}
random_bytes=${MIXED_RANDOM_BYTES:-$((32 << 20))}
inputs=$work/inputs
made="corpus=$corpus set=$set_bytes table=$table_bytes markov=$markov_bytes random=$random_bytes"
if [ -f "$inputs/made" ] && [ "$(cat "$inputs/made")" = "$made" ]; then
  exit 0
fi
bench_install_missing python3:python3 g++:g++
echo "making the inputs in $inputs ($made)" >&2

# The tar's files: the corpus, then programs and libraries in name order, each
# set up to set_bytes, then the table. Regular files only (no links).
rm -rf "$inputs" "$work/tree"
mkdir -p "$work/tree"/{corpus,bin,lib} "$inputs"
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
take /usr/bin "$work/tree/bin" "$set_bytes"
take /usr/lib/x86_64-linux-gnu "$work/tree/lib" "$set_bytes"
python3 "$root/bench/mixed/make_table.py" "$table_bytes" 1 > "$work/tree/table.txt"
tar -C "$work/tree" --sort=name --owner=0 --group=0 --mtime=@0 -cf "$inputs/tar" .

g++ -O2 -std=c++20 "$root/bench/framed/markov_text.cpp" -o "$work/markov_text"
mapfile -t texts < <(find "$corpus" -maxdepth 1 -type f \( -name '*.txt' -o -name '*.html' \
  -o -name '*.c' -o -name '*.lsp' -o -name '*.1' \) ! -name 'sha256sums.txt' | sort)
"$work/markov_text" "$markov_bytes" 1 "${texts[@]}" > "$inputs/markov"

python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(1).randbytes(int(sys.argv[1])))' \
  "$random_bytes" > "$inputs/random"

# Written last: an interrupted run leaves no record, so the next one starts over.
echo "$made" > "$inputs/made"
