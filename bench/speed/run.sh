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
if [ -z "${ZEMKIT_CORPUS_DIR:-}" ]; then
  echo "usage: ZEMKIT_CORPUS_DIR=FOLDER [ROUNDS=n] [ZEM_BASELINE=zem] $0" >&2
  exit 2
fi
corpus=$(cd "$ZEMKIT_CORPUS_DIR" && pwd)
build=${BUILD_DIR:-$root/build/release}
out=${OUT_DIR:-$root/bench/results}
rounds=${ROUNDS:-3}

need=()
for pair in 7zz:7zip zpaq:zpaq python3:python3 cmake:cmake; do
  command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update >/dev/null
  "${sudo[@]}" apt-get install -y "${need[@]}" >/dev/null
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target zem >/dev/null

mkdir -p "$out"
exec python3 "$root/bench/speed/speed.py" --corpus "$corpus" --zem "$build/zem" \
  ${ZEM_BASELINE:+--baseline "$ZEM_BASELINE"} --rounds "$rounds" --out "$out"
