#!/usr/bin/env python3
"""The writer's processor time over a paced download: the Windows build under wine beside the
Linux build.

Usage: wine_cpu_bench.py BUILD_DIR WINDOWS_BIN_DIR WINEPREFIX   (called by wine_cpu_bench.sh)

Each writer flashes a full vexlob image (every one of the 256 blocks holds data) into
`h8sim serve --chip 3664f --pace`, whose simulated line keeps real time at 19200 bit/s, so the
run lasts about 20 s whatever the host does: the figure is the writer's CPU time (user + system,
from its rusage) over its wall time. Under wine the writer is the Windows process (the `wine`
launcher execs into it); the wine server, which every Win32 call on the port goes through, is a
process of its own and is shown beside it. Goal: the Windows writer under 10 % of one core.
Each run must end with status 0 and the success text, and the flash must equal the image.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_bench as e2e  # noqa: E402

GOAL_PERCENT = 10.0
CHIP = e2e.CHIPS["3664f"]
TICKS = os.sysconf("SC_CLK_TCK")


def wineserver_cpu_s(prefix):
    """CPU time (user + system) of the wine server that serves `prefix`, or None."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):  # wineserver64 on 64-bit wine
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            if f"WINEPREFIX={prefix}".encode() not in env:
                continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            continue
    return None


def run(build, host_cmd, env, prepare, srec, expected, prefix=None):
    result = e2e.Run()
    with tempfile.TemporaryDirectory(prefix="wine-cpu-") as scratch:
        link, dump = os.path.join(scratch, "port"), os.path.join(scratch, "flash.bin")
        sim = subprocess.Popen([os.path.join(build, "bin", "h8sim"), "serve", "--chip", CHIP.name,
                                "--link", link, "--dump", dump, "--pace"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        server_before = server_after = None
        try:
            if not e2e.wait_for_link(link, sim):
                sys.exit("h8sim did not create its link")
            prepare(link)
            server_before = wineserver_cpu_s(prefix) if prefix else None
            cmd = [a.replace("{srec}", srec).replace("{port}", link) for a in host_cmd]
            e2e.run_host(cmd, scratch, env, 120, result)
            server_after = wineserver_cpu_s(prefix) if prefix else None
        finally:
            e2e.stop_sim(sim, result)
        if os.path.exists(dump):
            with open(dump, "rb") as f:
                result.dump = f.read()
    problems = []
    if result.status != 0:
        problems.append(f"exit status {result.status}")
    if b"EEPROM Writing is successed." not in result.stderr:
        problems.append("no success text")
    if result.dump != expected:
        problems.append("flash differs from the image")
    server = None
    if server_before is not None and server_after is not None:
        server = server_after - server_before
    return result, server, problems


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    build, win_bin, prefix = (os.path.abspath(a) for a in argv[1:])
    with tempfile.TemporaryDirectory(prefix="wine-cpu-") as work:
        srec = os.path.join(work, "full.srec")
        data = e2e.image_bytes(CHIP.image_size)
        e2e.write_srec(srec, data)

        def no_prepare(link):
            pass

        def map_com9(link):
            com = os.path.join(prefix, "dosdevices", "com9")
            if os.path.lexists(com):
                os.remove(com)
            os.symlink(link, com)

        wine_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        runs = [
            ("Linux build", [os.path.join(build, "bin", CHIP.program), "{srec}", "{port}"],
             dict(os.environ), no_prepare, None),
            ("Windows build, wine", ["wine", os.path.join(win_bin, CHIP.program + ".exe"),
                                     "{srec}", "COM9"], wine_env, map_com9, prefix),
        ]
        rows, failed = [], False
        for name, cmd, env, prepare, server_prefix in runs:
            result, server, problems = run(build, cmd, env, prepare, srec, data, server_prefix)
            if problems:
                failed = True
                rows.append((name, "FAILED: " + "; ".join(problems)))
                continue
            pct = 100 * result.cpu_s / result.wall_s
            text = f"{result.cpu_s:7.3f} s CPU in {result.wall_s:6.3f} s wall = {pct:5.1f} %"
            if server is not None:
                text += f"  (wine server: {server:.2f} s CPU)"
            if server_prefix:
                text += f"  goal < {GOAL_PERCENT:g} %: {'met' if pct < GOAL_PERCENT else 'NOT met'}"
            rows.append((name, text))
    print(f"writer CPU over a paced full {CHIP.program} download ({CHIP.blocks} blocks, "
          f"h8sim serve --pace):")
    for name, text in rows:
        print(f"  {name:<22} {text}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
