#!/usr/bin/env bash
# zem and morvane against the compressors a user would pick instead (xz, bzip2,
# zstd, brotli, 7-Zip's PPMd, zpaq) on every file of a folder: sizes, speed,
# peak memory and verified round trips, as a CSV, a Markdown table and a plot.
#
#   bench/compare/run.sh [FOLDER]        (from anywhere; FOLDER defaults to
#                                         $ZEMKIT_CORPUS_DIR)
# Environment:
#   ZEMKIT_CORPUS_DIR  the folder of files to measure when none is given
#   ROUNDS     times every file goes through every program (default 3)
#   BUILD_DIR  build folder of the kit (default build/release; configured with
#              the release preset when it does not exist yet)
#   OUT_DIR    where the results go (default bench/results): compare.csv,
#              compare.md, compare.png and compare.dat (the plot's data)
# Installs the missing peers, GNU time and gnuplot with apt-get, then builds zem
# and morvane (a build that is up to date costs nothing). Exits non-zero when a
# round trip fails; the results are written all the same and name the failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common.sh"
bench_corpus "${1:-}" "bench/compare/run.sh FOLDER (or set ZEMKIT_CORPUS_DIR to a folder of files)"
build=${BUILD_DIR:-$root/build/release}
out=${OUT_DIR:-$root/bench/results}
rounds=${ROUNDS:-3}

# The command each package brings, as "command:package".
bench_install_missing xz:xz-utils bzip2:bzip2 zstd:zstd brotli:brotli 7zz:7zip zpaq:zpaq \
  gnuplot:gnuplot-nox python3:python3 cmake:cmake time:time
bench_build_zem "$build"
cmake --build "$build" -j2 --target morvane >/dev/null 2>&1 ||
  echo "morvane could not be built; it is left out" >&2

command="bench/compare/run.sh"
[ $# -gt 0 ] && command+=" $1"
[ "$rounds" = 3 ] || command="ROUNDS=$rounds $command"
python3 "$root/bench/compare/compare.py" --corpus "$corpus" --build "$build" --out "$out" \
  --rounds "$rounds" --command "$command" && status=0 || status=$?
echo "results: $out/compare.md, compare.csv, compare.png" >&2

exit "$status"
