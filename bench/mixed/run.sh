#!/usr/bin/env bash
# zem on data like users' data, beside the compressors people already have:
#   tar     at least 80 MB mixing the corpus, this machine's own programs
#           (/usr/bin) and libraries (/usr/lib/x86_64-linux-gnu), and a generated
#           database-like table (bench/mixed/make_table.py)
#   markov  40 MB of text from a seeded order-4 Markov chain trained on the
#           corpus's text files: text statistics without long repeats
#   random  32 MB of incompressible bytes (Python's seeded Mersenne Twister)
# The three are made by bench/mixed/make_inputs.sh, which bench/speed/run.sh uses too.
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
#   KEEP_DIR   keep the inputs there (made once, reused while the corpus and sizes stay)
#   MIXED_SET_BYTES, MIXED_TABLE_BYTES, MIXED_MARKOV_BYTES, MIXED_RANDOM_BYTES
#              smaller inputs for trying the script out (see make_inputs.sh)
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
"$root/bench/mixed/make_inputs.sh" "$work" "$corpus"

mkdir -p "$out"
python3 "$root/bench/mixed/measure.py" --work "$work" --zem "$build/zem" --out "$out" \
  --rounds "${ROUNDS:-1}"
