#!/usr/bin/env bash
# scripts/install-deps against stand-ins: PATH holds only a folder of stub
# id, dpkg-query, apt-get and sudo scripts that record their calls, so every
# path (all installed, root, sudo, neither, no apt-get) runs here without
# installing anything. Usage: install_deps_test.sh SOURCE_DIR
set -uo pipefail
script=$1/scripts/install-deps
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL ($case_name): $*"
  echo "--- output:"; cat "$work/out"
  echo "--- calls:"; cat "$work/calls" 2> /dev/null
  failures=$((failures + 1))
}

# Stubs. STUB_UID is what id -u says; STUB_MISSING lists the packages that
# dpkg-query reports as not installed. Each call is one line in $work/calls.
stubs=$work/stubs
mkdir -p "$stubs"
cat > "$stubs/id" << EOF
#!$bash
[ "\$1" = -u ] && echo "\$STUB_UID"
EOF
cat > "$stubs/dpkg-query" << EOF
#!$bash
package=\${!#}
if [[ " \$STUB_MISSING " == *" \$package "* ]]; then
  echo "dpkg-query: no packages found matching \$package" >&2
  exit 1
fi
printf installed
EOF
cat > "$stubs/apt-get" << EOF
#!$bash
echo "apt-get \$*" >> "$work/calls"
EOF
cat > "$stubs/sudo" << EOF
#!$bash
echo "sudo \$*" >> "$work/calls"
exec "\$@"
EOF
chmod +x "$stubs"/*

# run NAME UID MISSING [ARGS...]: runs the script with PATH set to the stubs
# (less any named in $hide) and keeps its exit status, output and calls.
hide=""
run() {
  case_name=$1 uid=$2 missing=$3
  shift 3
  rm -rf "$work/path" "$work/calls"
  mkdir "$work/path"
  for stub in "$stubs"/*; do
    [[ " $hide " == *" ${stub##*/} "* ]] || ln -s "$stub" "$work/path/"
  done
  : > "$work/calls"
  STUB_UID=$uid STUB_MISSING=$missing PATH=$work/path "$bash" "$script" "$@" > "$work/out" 2>&1
  status=$?
  calls=$(cat "$work/calls")
  out=$(cat "$work/out")
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_calls() { [ "$calls" = "$1" ] || fail "calls were '$calls', expected '$1'"; }
expect_output() { [[ $out == *"$1"* ]] || fail "output lacks '$1'"; }

build="cmake make gcc g++ libxxhash-dev libpng-dev"

# Everything installed: no apt-get, no sudo, and it says what it found.
run "all installed, ordinary user" 1000 ""
expect_status 0
expect_calls ""
expect_output "nothing to install"
expect_output "$build"

# An ordinary user with sudo: update, then only the missing packages, in order.
run "sudo" 1000 "libpng-dev libxxhash-dev libgtest-dev" --test
expect_status 0
expect_calls "sudo apt-get update
apt-get update
sudo apt-get install -y libxxhash-dev libpng-dev libgtest-dev
apt-get install -y libxxhash-dev libpng-dev libgtest-dev"
expect_output "libxxhash-dev libpng-dev libgtest-dev"

# Without --test the test suite's packages are not installed.
run "build only" 1000 "libgtest-dev groff-base"
expect_status 0
expect_calls ""

# --test and --ci add their packages; root calls apt-get itself.
run "root" 0 "man-db clang" --test --ci
expect_status 0
expect_calls "apt-get update
apt-get install -y man-db clang"

# An ordinary user without sudo: nothing runs, and it says to run it as root.
hide="sudo"
run "no sudo" 1000 "g++"
expect_status 1
expect_calls ""
expect_output "g++"
expect_output "as root"

# No apt-get: every package of the chosen roles listed with its role, and a failure.
hide="apt-get"
run "no apt-get" 0 "" --test
expect_status 1
expect_calls ""
expect_output "no apt-get"
for package in $build libgtest-dev pkg-config groff-base man-db; do
  awk -v p="$package" '$1 == p && NF > 1 { found = 1 } END { exit !found }' "$work/out" ||
    fail "$package is not listed with its role"
done
[[ $out != *clang* ]] || fail "lists the CI packages without --ci"
hide=""

# --list prints the chosen packages and nothing else, and installs nothing.
run "list" 0 "cmake" --list --ci
expect_status 0
expect_calls ""
[ "$out" = "$(printf '%s\n' $build clang libclang-rt-dev python3)" ] ||
  fail "--list --ci printed '$out'"

run "unknown argument" 0 "cmake" --tests
expect_status 2
expect_calls ""

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "install-deps: every case passed"
