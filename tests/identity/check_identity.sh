#!/usr/bin/env bash
# Cross-build identity of zem's compressed files.
#
# The decoder re-derives every interval from float arithmetic, so a file must be
# byte-identical whichever compiler and optimisation level made it, and every build
# must decode every other build's files. This builds zem with GCC -O2, Clang -O0
# and Clang -O2, compresses the repository's golden inputs and synthetic edge cases
# under several settings with each, and compares. With ZEMKIT_CORPUS_DIR set to a
# folder of files, the first 20 KB of each of its files join the inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${ZEMKIT_CORPUS_DIR:-}
if [ -n "$corpus" ] && [ ! -d "$corpus" ]; then
  echo "ZEMKIT_CORPUS_DIR=$corpus is not a folder" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A builds=(
  [gcc-O2]="-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release"
  [clang-O0]="-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug"
  [clang-O2]="-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release"
)
for name in "${!builds[@]}"; do
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/build/identity-$name" -DZEM_BUILD_TESTS=OFF ${builds[$name]} > /dev/null
  cmake --build "$root/build/identity-$name" -j2 --target zem > /dev/null
done

# Inputs: the golden inputs (text, source code, a manual page, binary data, the
# empty and one-byte files), synthetic edge cases, and slices of the corpus if any.
mkdir -p "$work/in"
cp "$root"/tests/golden/inputs/* "$work/in/"
if [ -n "$corpus" ]; then
  slices=0
  for f in "$corpus"/*; do
    [ -f "$f" ] || continue
    head -c 20000 "$f" > "$work/in/corpus-$(basename "$f")"
    slices=$((slices + 1))
  done
  [ "$slices" -gt 0 ] || { echo "ZEMKIT_CORPUS_DIR=$corpus holds no files" >&2; exit 1; }
fi
printf 'zy' > "$work/in/two"
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256))*4)" > "$work/in/all-values"
python3 -c "import sys; sys.stdout.buffer.write(b'a'*30000+b'b'+b'a'*3000)" > "$work/in/long-run"
python3 -c "import random,sys; r=random.Random(5); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(40000)))" > "$work/in/random"

# The default framed file, and the bare one-stream file whose bytes never change.
settings=("" "-o1" "-m2" "-s255" "-s0" "-o2048" "--one-stream" "--one-stream -m2"
          "--one-stream -o2048")
failures=0
for input in "$work"/in/*; do
  for opt in "${settings[@]}"; do
    tag="$(basename "$input")$(printf '%s' "${opt:-default}" | tr -d ' ')"
    reference=""
    for name in "${!builds[@]}"; do
      out="$work/$tag.$name.zem"
      # shellcheck disable=SC2086
      (cd "$work" && "$root/build/identity-$name/zem" -q $opt "$input" "$out" > /dev/null)
      sum=$(sha256sum < "$out" | cut -d' ' -f1)
      if [ -z "$reference" ]; then reference=$sum
      elif [ "$sum" != "$reference" ]; then
        echo "DIFFERENT: $tag from $name"; failures=$((failures + 1))
      fi
    done
    # Every build decodes every other build's file (they are identical, so one file each).
    for name in "${!builds[@]}"; do
      other=$(printf '%s\n' "${!builds[@]}" | grep -v "^$name$" | head -n 1)
      (cd "$work" && "$root/build/identity-$name/zem" -q -d "$work/$tag.$other.zem" "$work/$tag.$name.out" > /dev/null)
      if ! cmp -s "$input" "$work/$tag.$name.out"; then
        echo "DECODE MISMATCH: $tag by $name from $other"; failures=$((failures + 1))
      fi
    done
  done
done
if [ "$failures" -ne 0 ]; then
  echo "cross-build identity: $failures failures"
  exit 1
fi
echo "cross-build identity: all builds agree on $(ls "$work"/in | wc -l) inputs x ${#settings[@]} settings"
