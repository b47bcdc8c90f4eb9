#!/usr/bin/env bash
# The writer's CPU time over a paced full vexlob download (about 20 s at 19200 bit/s): the
# Windows build under wine beside the Linux build, with the machine's load. Goal: the Windows
# writer under 10 % of one core.
# Usage: bench/wine_cpu_bench.sh [BUILD_DIR] [WINDOWS_BIN_DIR]
#   BUILD_DIR: bench/common.sh (default build-rel, Release, tests on): vexlob and h8sim.
#   WINDOWS_BIN_DIR: a folder with vexlob.exe; by default build-win/bin in the source tree,
#   configured (MinGW-w64, Release) and built when it has none.
# The wine prefix is BUILD_DIR/bench-wineprefix.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build "${1:-}" vexlob h8sim
win_bin=${2:-$bench_root/build-win/bin}
for tool in python3 wine wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps test)" >&2; exit 2; }
done
if [[ -z ${2:-} ]]; then
  win_build=$bench_root/build-win
  if [[ ! -f $win_build/CMakeCache.txt ]]; then
    echo "configuring $win_build (MinGW-w64, Release)" >&2
    cmake -S "$bench_root" -B "$win_build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$bench_root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  fi
  if ! cmake --build "$win_build" -j2 --target vexlob >"$win_build/bench-build.log" 2>&1; then
    echo "building vexlob.exe in $win_build failed (see $win_build/bench-build.log)" >&2
    exit 2
  fi
fi
[[ -f $win_bin/vexlob.exe ]] || { echo "no vexlob.exe in $win_bin" >&2; exit 2; }

export WINEPREFIX=$build/bench-wineprefix WINEDEBUG=-all
# The prefix's wine server and its own processes, up for the whole benchmark, so that their
# start is not in the figure.
"$bench_root/scripts/wine-session" start "$WINEPREFIX"
trap '"$bench_root/scripts/wine-session" end "$WINEPREFIX"' EXIT

echo "before: $(bench_load)"
python3 "$bench_root/bench/wine_cpu_bench.py" "$build" "$win_bin" "$WINEPREFIX"
echo "after: $(bench_load)"
