#!/usr/bin/env bash
# Checks that a build of zem writes exactly the files a reference build writes and
# that each build decodes the other's files back to the input.
#
#   bench/speed/same_output.sh REFERENCE_ZEM CANDIDATE_ZEM [CORPUS_DIR]
#
# Inputs: every corpus file whole at the defaults; slices under the order, SSE and
# memory settings (including slices large enough that -m1, -m2 and -m3 run out of
# node budget in the middle of the input, which a round trip alone cannot see);
# synthetic edge cases. Runs two jobs at a time; exit status 1 on any difference.
# REF_OPTS and NEW_OPTS go before every option of one side: a build whose
# default file is framed writes the one-stream file of older builds with
# NEW_OPTS=--one-stream.
set -euo pipefail
ref=$(realpath "${1:?usage: same_output.sh REFERENCE_ZEM CANDIDATE_ZEM [CORPUS_DIR]}")
new=$(realpath "${2:?usage: same_output.sh REFERENCE_ZEM CANDIDATE_ZEM [CORPUS_DIR]}")
corpus=$(realpath "${3:-${ZEMKIT_CORPUS_DIR:?set ZEMKIT_CORPUS_DIR or give CORPUS_DIR}}")
jobs=${JOBS:-2}
REF_OPTS=${REF_OPTS:-}
NEW_OPTS=${NEW_OPTS:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# job lines: input<TAB>option
: > "$work/jobs"
for f in "$corpus"/*; do
  case "$(basename "$f")" in README.md|sha256sums.txt) continue ;; esac
  cp "$f" "$work/in/$(basename "$f")"
  printf '%s\t%s\n' "$(basename "$f")" "" >> "$work/jobs"
  s="$(basename "$f").slice"
  # a slice from the middle of the file, up to 120 KB
  size=$(stat -c %s "$f")
  skip=$(( size > 240000 ? size / 2 : 0 ))
  dd if="$f" of="$work/in/$s" iflag=skip_bytes,count_bytes skip=$skip count=120000 status=none
  for opt in -o1 -o6 -o16 -o2048 -s0 -s255 -m1 -m2; do
    printf '%s\t%s\n' "$s" "$opt" >> "$work/jobs"
  done
done
# larger slices whose node budget runs out mid-input
slice() { dd if="$corpus/$1" of="$work/in/$2" iflag=count_bytes count="$3" status=none; }
slice bible.txt bible-400k 400000
slice bible.txt bible-1500k 1500000
slice kennedy.xls kennedy-900k 900000
slice world192.txt world-700k 700000
for s in bible-400k world-700k; do
  for opt in -m1 -m2 -m3; do printf '%s\t%s\n' "$s" "$opt" >> "$work/jobs"; done
done
printf '%s\t%s\n' bible-1500k -m3 bible-1500k -m8 kennedy-900k -m2 kennedy-900k -m3 >> "$work/jobs"
printf '%s\t%s\n' world-700k -o2048 bible-400k -o1 >> "$work/jobs"
# synthetic inputs
: > "$work/in/empty"
printf 'q' > "$work/in/one"
printf 'qr' > "$work/in/two"
python3 - "$work/in" <<'PY'
import random, sys, os
d = sys.argv[1]
def w(name, data):
    open(os.path.join(d, name), 'wb').write(data)
w('run-a', b'a' * 200000)
w('run-two', b'ab' * 50000 + b'c' + b'ab' * 20000)
w('run-zero', bytes(150000))
r = random.Random(14)
w('random', bytes(r.randrange(256) for _ in range(150000)))
w('random-small-alphabet', bytes(r.choice(b'acgt') for _ in range(150000)))
w('all-values', bytes(range(256)) * 300)
PY
for s in empty one two run-a run-two run-zero random random-small-alphabet all-values; do
  for opt in "" -o1 -o2048 -s0 -s255 -m1 -m2; do printf '%s\t%s\n' "$s" "$opt" >> "$work/jobs"; done
done

check_one() {
  local input=$1 opt=$2 tag
  tag="$input${opt:-.default}"
  local src="$work/in/$input" a="$work/out/$tag.ref.zem" b="$work/out/$tag.new.zem"
  # shellcheck disable=SC2086
  (cd "$work/out" && "$ref" -q $REF_OPTS $opt "$src" "$a" > /dev/null && "$new" -q $NEW_OPTS $opt "$src" "$b" > /dev/null) ||
    { echo "FAIL run $tag"; return 1; }
  cmp -s "$a" "$b" || { echo "FAIL differ $tag"; return 1; }
  (cd "$work/out" && "$new" -q -d "$a" "$tag.new.unp" > /dev/null && "$ref" -q -d "$b" "$tag.ref.unp" > /dev/null) ||
    { echo "FAIL decode $tag"; return 1; }
  cmp -s "$src" "$work/out/$tag.new.unp" && cmp -s "$src" "$work/out/$tag.ref.unp" ||
    { echo "FAIL round trip $tag"; return 1; }
  rm -f "$a" "$b" "$work/out/$tag.new.unp" "$work/out/$tag.ref.unp"
  echo "ok $tag"
}
export -f check_one
export ref new work REF_OPTS NEW_OPTS
total=$(wc -l < "$work/jobs")
set +e
tr '\t' '\n' < "$work/jobs" | sed 's/^$/__none__/' | paste - - |
  while IFS=$'\t' read -r i o; do printf '%s\0%s\0' "$i" "${o/__none__/}"; done |
  xargs -0 -n2 -P"$jobs" bash -c 'check_one "$0" "$1"' > "$work/log"
set -e
failed=$(grep -c '^FAIL' "$work/log" || true)
passed=$(grep -c '^ok' "$work/log" || true)
grep '^FAIL' "$work/log" || true
echo "$passed of $total cases identical and decoded by both builds; $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -eq "$total" ]
