#!/usr/bin/env bash
# Benchmark: the simulator's speed on a chip that waits on its serial line (unpaced), against
# the goal of at least 20x real time, from the process's CPU time.
# Usage: bench/sim_serve_idle.sh [BUILD_DIR]   (bench/common.sh: default build-rel)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build "${1:-}" sim_serve_idle
echo "$(bench_load)"
"$bin/sim_serve_idle"
