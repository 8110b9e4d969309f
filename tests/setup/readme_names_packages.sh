#!/usr/bin/env bash
# The README names every package scripts/install-deps may install, so nobody
# pastes the Quick start into a root shell without knowing what it brings in:
# the Quick start names those of the build and the test suite (--test), and the
# Quick start with the Development section those of CI (--ci), each in
# backticks. Usage: readme_names_packages.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

# The text of the README's level-2 sections with the given titles.
section() {
  awk -v titles="$1" '
    /^## / { title = substr($0, 4); inside = index("|" titles "|", "|" title "|") > 0 }
    inside' "$source_dir/README.md"
}
quick_start=$(section "Quick start")
with_development=$(section "Quick start|Development")
[ -n "$quick_start" ] || { echo "README.md has no Quick start section"; exit 1; }

failures=0
check() { # check TEXT WHERE PACKAGES...
  local text=$1 where=$2 package
  shift 2
  for package in "$@"; do
    if [[ $text != *"\`$package\`"* ]]; then
      echo "scripts/install-deps installs $package, which $where does not name"
      failures=$((failures + 1))
    fi
  done
}
test_packages=$(bash "$source_dir/scripts/install-deps" --list --test)
all_packages=$(bash "$source_dir/scripts/install-deps" --list --test --ci)
[ -n "$test_packages" ] || { echo "install-deps --list printed nothing"; exit 1; }
ci_packages=$(grep -vxF -f <(echo "$test_packages") <<< "$all_packages" || true)
check "$quick_start" "the Quick start" $test_packages
check "$with_development" "the Quick start with Development" $ci_packages
[ "$failures" -eq 0 ] || exit 1
echo "README.md names every package of scripts/install-deps"
