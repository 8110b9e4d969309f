#!/usr/bin/env bash
# Compression and decompression time of zem (defaults, -o16, -o6) beside zpaq -m5
# and 7-Zip's PPMd (order 32), in interleaved rounds over the files of a folder.
#
#   ZEMKIT_CORPUS_DIR=FOLDER bench/speed/run.sh
# Environment:
#   ZEMKIT_CORPUS_DIR  the folder whose files are measured (required)
#   ROUNDS             rounds over all files and programs (default 3; the fastest counts)
#   BUILD_DIR          build folder of the kit (default build/release)
#   ZEM_BASELINE       another zem executable, measured beside the build at every
#                      setting (for example a build of an earlier commit)
#   OUT_DIR            where speed.md and speed.csv go (default bench/results)
# Installs zpaq and 7zip with apt-get when missing, builds zem, checks every
# round trip and exits non-zero when one fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common.sh"
bench_corpus "" "ZEMKIT_CORPUS_DIR=FOLDER [ROUNDS=n] [ZEM_BASELINE=zem] $0"
build=${BUILD_DIR:-$root/build/release}
out=${OUT_DIR:-$root/bench/results}
rounds=${ROUNDS:-3}

bench_install_missing 7zz:7zip zpaq:zpaq python3:python3 cmake:cmake time:time
bench_build_zem "$build"

mkdir -p "$out"
exec python3 "$root/bench/speed/speed.py" --corpus "$corpus" --zem "$build/zem" \
  ${ZEM_BASELINE:+--baseline "$ZEM_BASELINE"} --rounds "$rounds" --out "$out"
