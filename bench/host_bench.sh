#!/usr/bin/env bash
# Host benchmarks, printed as one table against their goals:
#   1. image building for a full 384 KB S-record file (vexloc, stopped at a port that cannot be
#      opened) against `objcopy -I srec -O binary --gap-fill 0xff` on the same file; goal: at
#      most 2 x objcopy. Two figures that hold under other people's load: the instructions each
#      executes (valgrind, exact), and their CPU times (user + system) taken in alternation,
#      41 runs each, as the ratio of the medians.
#   2. peak memory (ru_maxrss) of image building for the 32 KB (vexlob) and the 384 KB (vexloc)
#      image; goal: the same within 1 MiB
#   3. host CPU time over wall time for a full vexloc download against a fake chip that answers
#      each block after 2 ms; goal: at most 10 %
# Usage: bench/host_bench.sh [BUILD_DIR]   (bench/common.sh: default build-rel, Release, tests on)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build "${1:-}" vexlob vexloc host_bench_download
helper=$bin/host_bench_download
for tool in python3 objcopy valgrind; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps bench)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
load_before=$(bench_load)

"$helper" srec "$bin/vexlob" full32k.mot
"$helper" srec "$bin/vexloc" full384k.mot
vexloc_cmd=("$bin/vexloc" full384k.mot /nonexistent/port)
objcopy_cmd=(objcopy -I srec -O binary --gap-fill 0xff full384k.mot objcopy.bin)

# 1a. Instructions executed (user space), exact: valgrind's count.
# vexloc ends with status 255 at the port: only valgrind's report counts.
instructions() {
  { valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 \
      >/dev/null || true; } | sed -n 's/^==[0-9]*== I *refs: *//p' | tr -d ,
}
vexloc_ir=$(instructions "${vexloc_cmd[@]}")
objcopy_ir=$(instructions "${objcopy_cmd[@]}")

# 1b. CPU time, the two programs in alternation so that a change of load hits both alike.
read -r vexloc_ms objcopy_ms time_ratio < <(python3 - "${#vexloc_cmd[@]}" "${vexloc_cmd[@]}" \
    "${objcopy_cmd[@]}" <<'PY'
import os, statistics, subprocess, sys
n = int(sys.argv[1]); a, b = sys.argv[2:2 + n], sys.argv[2 + n:]
def cpu_ms(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(p.pid, 0)
    return (usage.ru_utime + usage.ru_stime) * 1000
for _ in range(3): cpu_ms(a); cpu_ms(b)          # warm-up
ta, tb = [], []
for _ in range(41): ta.append(cpu_ms(a)); tb.append(cpu_ms(b))
ma, mb = statistics.median(ta), statistics.median(tb)
print(f"{ma:.2f} {mb:.2f} {ma / mb:.2f}")
PY
)

# 2. Peak memory of image building (KiB).
mem32=$("$helper" memory "$bin/vexlob" full32k.mot)
mem384=$("$helper" memory "$bin/vexloc" full384k.mot)

# 3. CPU over wall time during a full download, 2 ms per block.
read -r blocks cpu_s wall_s cpu_pct < <("$helper" cpu "$bin/vexloc" 2000)

verdict() { python3 -c "print('met' if $1 else 'NOT met')"; }
ir_ratio=$(python3 -c "print(f'{$vexloc_ir / $objcopy_ir:.2f}')")
growth=$(python3 -c "print(f'{($mem384 - $mem32) / 1024:+.2f}')")

printf '%-44s %-30s %-34s %s\n' "measure" "figure" "reference" "goal"
printf '%-44s %-30s %-34s %s\n' "image build, 384 KB S-records (vexloc)" \
  "$vexloc_ir instructions" "objcopy $objcopy_ir instructions" \
  "<= 2x objcopy: ${ir_ratio}x $(verdict "$ir_ratio <= 2")"
printf '%-44s %-30s %-34s %s\n' "  the same, CPU time (median of 41)" \
  "$vexloc_ms ms" "objcopy $objcopy_ms ms" \
  "<= 2x objcopy: ${time_ratio}x $(verdict "$time_ratio <= 2")"
printf '%-44s %-30s %-34s %s\n' "peak memory, image build 32 KB (vexlob)" "$mem32 KiB" "" ""
printf '%-44s %-30s %-34s %s\n' "peak memory, image build 384 KB (vexloc)" "$mem384 KiB" \
  "32 KB image: $mem32 KiB" "within 1 MiB: $growth MiB $(verdict "abs($mem384 - $mem32) <= 1024")"
printf '%-44s %-30s %-34s %s\n' "host CPU / wall, vexloc download, 2 ms/block" \
  "$cpu_s s / $wall_s s" "$blocks blocks" "<= 10 %: $cpu_pct % $(verdict "$cpu_pct <= 10")"
echo "before: $load_before; after: $(bench_load)"
