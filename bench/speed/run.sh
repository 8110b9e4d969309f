#!/usr/bin/env bash
# Compression and decompression time of zem (defaults, -o16, -o6) beside zpaq -m5
# and 7-Zip's PPMd (order 32), in interleaved rounds over the files of a folder,
# and then over two large inputs of bench/mixed/run.sh, the same bytes as there
# (bench/mixed/make_inputs.sh): "markov", 40 MB of seeded order-4 Markov text
# trained on the folder's text files, and "tar", at least 80 MB of the folder,
# this machine's programs and libraries and a generated table. The corpus total
# covers the folder's files only; each large input has a table of its own.
#
#   ZEMKIT_CORPUS_DIR=FOLDER bench/speed/run.sh
# Environment:
#   ZEMKIT_CORPUS_DIR  the folder whose files are measured (required)
#   ROUNDS             rounds over all files and programs (default 3; the fastest counts)
#   LARGE              1 (default) to measure the large inputs too, 0 to leave them out
#   LARGE_ROUNDS       rounds over the large inputs, which join the first rounds
#                      over the folder (default 1: zpaq -m5 takes minutes on the tar)
#   KEEP_DIR           keep the large inputs there (made once, reused while the corpus
#                      and sizes stay; bench/mixed/run.sh takes the same folder)
#   BUILD_DIR          build folder of the kit (default build/release)
#   ZEM_BASELINE       another zem executable, measured beside the build at every
#                      setting (for example a build of an earlier commit)
#   OUT_DIR            where speed.md and speed.csv go (default bench/results)
#   MIXED_SET_BYTES, MIXED_TABLE_BYTES, MIXED_MARKOV_BYTES
#                      smaller large inputs for trying the script out (see
#                      bench/mixed/make_inputs.sh)
# Installs zpaq and 7zip with apt-get when missing, builds zem, checks every
# round trip and exits non-zero when one fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common.sh"
bench_corpus "" "ZEMKIT_CORPUS_DIR=FOLDER [ROUNDS=n] [LARGE=0|1] [LARGE_ROUNDS=n] [KEEP_DIR=folder] [ZEM_BASELINE=zem] $0"
build=${BUILD_DIR:-$root/build/release}
out=${OUT_DIR:-$root/bench/results}
rounds=${ROUNDS:-3}

bench_install_missing 7zz:7zip zpaq:zpaq python3:python3 cmake:cmake
bench_build_zem "$build"

large=()
if [ "${LARGE:-1}" != 0 ]; then
  work=${KEEP_DIR:-$(mktemp -d)}
  [ -n "${KEEP_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"
  "$root/bench/mixed/make_inputs.sh" "$work" "$corpus"
  large=(--large "markov=$work/inputs/markov" --large "tar=$work/inputs/tar"
         --large-rounds "${LARGE_ROUNDS:-1}")
fi

mkdir -p "$out"
python3 "$root/bench/speed/speed.py" --corpus "$corpus" --zem "$build/zem" \
  ${ZEM_BASELINE:+--baseline "$ZEM_BASELINE"} --rounds "$rounds" --out "$out" "${large[@]}"
