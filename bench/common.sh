# What the benchmark scripts share, sourced by them after setting `root` to the
# checkout: the folder to measure, the tools to install and the build to make.
# Kept in one place so that every benchmark finds its files, installs its peers
# and builds zem the same way.

# Sets `corpus` to the absolute path of the folder named by the first argument or,
# without one, by ZEMKIT_CORPUS_DIR; prints `usage` and exits 2 when neither is given.
bench_corpus() {
  local folder=${1:-${ZEMKIT_CORPUS_DIR:-}} usage=$2
  if [ -z "$folder" ]; then
    echo "usage: $usage" >&2
    exit 2
  fi
  corpus=$(cd "$folder" && pwd)
}

# Installs with apt-get the packages of every "command:package" pair whose command
# is missing; the command "time" stands for GNU time, /usr/bin/time.
bench_install_missing() {
  local need=() pair command
  for pair in "$@"; do
    command=${pair%%:*}
    if [ "$command" = time ]; then
      [ -x /usr/bin/time ] && continue
    else
      command -v "$command" >/dev/null && continue
    fi
    need+=("${pair#*:}")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  echo "installing: ${need[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update >/dev/null
  "${sudo[@]}" apt-get install -y "${need[@]}" >/dev/null
}

# Configures `build` as a release build when it has no cache yet (through the
# release preset when it is the preset's own folder), then builds zem; a build that
# is up to date costs nothing.
bench_build_zem() {
  local build=$1
  if [ ! -f "$build/CMakeCache.txt" ]; then
    if [ "$build" = "$root/build/release" ]; then
      (cd "$root" && cmake --preset release >/dev/null)
    else
      cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
  fi
  cmake --build "$build" -j2 --target zem >/dev/null
}
