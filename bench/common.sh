# Sourced by every bench/ script: one way to name and make the build folder.
#
# Every script takes the build folder as its first argument, `build-rel` (in the source tree)
# when none is given. A folder without a CMake cache is configured as a Release build with the
# tests on (the host benchmark drives the programs with the test equipment); the targets a
# script needs are then built, at most two jobs at a time. An existing folder is used as it is,
# but it must be a Release build.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_build DIR TARGET...: configures DIR if needed, builds the targets, sets $build (absolute)
# and $bin.
bench_build() {
  local dir=${1:-$bench_root/build-rel}
  shift
  if [[ ! -f $dir/CMakeCache.txt ]]; then
    echo "configuring $dir (Release, tests on)" >&2
    cmake -S "$bench_root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEXLO_TESTS=ON >/dev/null
  fi
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if [[ $type != Release ]]; then
    echo "$dir is a '$type' build; the benchmarks need a Release build" >&2
    exit 2
  fi
  if ! cmake --build "$dir" -j2 --target "$@" >"$dir/bench-build.log" 2>&1; then
    echo "building $* in $dir failed (see $dir/bench-build.log; is VEXLO_TESTS on?)" >&2
    exit 2
  fi
  build=$(cd "$dir" && pwd)
  bin=$build/bin
}

# The machine's load when a figure is taken, to print with it.
bench_load() {
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}
