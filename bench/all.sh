#!/usr/bin/env bash
# Every benchmark, one after the other, on one build folder:
#   bench/all.sh [BUILD_DIR]   (bench/common.sh: default build-rel; about eight minutes)
set -euo pipefail
here=$(dirname "$0")
for script in host_bench.sh sim_speed.sh sim_serve_idle.sh e2e_bench.sh; do
  echo "== bench/$script"
  "$here/$script" "$@"
done
