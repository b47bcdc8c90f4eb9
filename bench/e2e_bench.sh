#!/usr/bin/env bash
# End-to-end benchmark: vexlob, vexloa and vexloc each write a full image (every block holds
# data) into their simulated chip (h8sim serve) and the figures are printed as one table:
#   paced   (--pace, the simulated line keeps real time): the host's wall time against the
#           line's limit; goal: at most 1.05 x the limit. The line is full duplex: the limit
#           counts every byte the host sends and those of the chip's bytes that must follow
#           them (the echoes of the writing program travel while the host still sends), each
#           10 bits at 19200 bit/s, plus the chip's programming time from the flash trace. It is
#           given for the whole run (the zero bytes of the connection bursts counted as the host
#           wrote them) and from the ready banner on (the bytes after that are fixed by the
#           protocol).
#   unpaced (as fast as the simulator goes): the host's wall time and CPU time (user+sys).
# Every run is checked: exit status 0, "EEPROM Writing is successed." on stderr, a flash
# trace without misuse or reset and one programming span per block, and the flash dump equal
# to the image (as srec_cat reads the S-record file).
#
# Usage: bench/e2e_bench.sh [BUILD_DIR] [CHIP...]   (bench/common.sh: default build-rel)
#   CHIP: 3664f 3067f 3068f (default: all three). The paced vexloc run alone takes four minutes.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build "${1:-}" vexloa vexlob vexloc h8sim
shift || true
for tool in python3 srec_cat cc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps bench)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -shared -fPIC -Wall -Wextra -o "$work/e2e_linecount.so" "$bench_root/bench/e2e_linecount.c" \
  -ldl

echo "before: $(bench_load)"
python3 "$bench_root/bench/e2e_bench.py" "$build" "$work/e2e_linecount.so" "$@"
echo "after: $(bench_load)"
