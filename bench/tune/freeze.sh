#!/usr/bin/env bash
# Freezes a tuning run: writes the before/after sizes of every whole corpus file
# to bench/results/tune-report.md (old tables against the checkpoint's), then
# writes the checkpoint's tables into zem/tables/tuned_tables.cpp. Afterwards
# rebuild, regenerate the golden files (ZEM_REGENERATE_GOLDEN=1) and update the
# tables' digest in tests/zem/tables, all in one commit.
#   bench/tune/freeze.sh [checkpoint]      (BUILD=build/release by default; the
#                                          corpus is the folder ZEMKIT_CORPUS_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${BUILD:-build/release}
checkpoint=${1:-bench/results/tune-checkpoint.txt}
[ -x "$build/bench/tune_tables" ] ||
  { echo "no $build/bench/tune_tables: the test preset builds it (cmake --workflow --preset test)" >&2; exit 1; }
"$build/bench/tune_tables" --report --checkpoint "$checkpoint" > bench/results/tune-report.md
"$build/bench/tune_tables" --emit --checkpoint "$checkpoint" > "$build/tuned-tables.inc"
python3 - "$build/tuned-tables.inc" zem/tables/tuned_tables.cpp <<'PY'
import sys
tables = open(sys.argv[1]).read()
path = sys.argv[2]
text = open(path).read()
start = text.index("constexpr RateTable useRates")
end = text.index("constexpr TunedTables programTables")
open(path, "w").write(text[:start] + tables + "\n" + text[end:])
PY
cat bench/results/tune-report.md
