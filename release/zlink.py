#!/usr/bin/env python3
"""zlink.py COMPILER ARGS...   (CMake's linker launcher in zig-toolchain.cmake)

zig's compiler driver refuses three linker options the program and the
helper library need:
  --dynamic-list=FILE   the program exports only the terminal functions it
                        provides under the C library's names (the carried
                        screen library binds to them);
  --exclude-libs=ALL    nothing of the static C++ runtime, the unwinder or
                        compiler_rt is exported (otherwise compiler_rt's
                        exp/log would interpose the carried libraries' libm
                        calls, and the helper library would hand out
                        operator new/delete);
  --export-dynamic-symbol=NAME.
When a link asks for any of them, the link is made once by the driver with
-v (which prints the ld.lld command it ran) without them, and then made
again by `zig ld.lld` from that command, with them added (and the driver's
blanket --export-dynamic taken out where a dynamic list says what to
export).  Any other link goes straight to the driver.
"""
import os
import shlex
import subprocess
import sys

# What the driver refuses, as the linker spells it.
HELD_BACK = ("--dynamic-list", "--exclude-libs", "--export-dynamic-symbol")


def split_args(args):
    """Returns (driver args, linker options held back)."""
    driver, held = [], []
    for a in args:
        if not a.startswith("-Wl,"):
            driver.append(a)
            continue
        parts = a[4:].split(",")
        keep = []
        i = 0
        while i < len(parts):
            p = parts[i]
            name = p.split("=", 1)[0]
            if name in HELD_BACK:
                if "=" in p:
                    held.append(p)
                else:  # -Wl,--exclude-libs,ALL
                    held.append("%s=%s" % (p, parts[i + 1]))
                    i += 1
            else:
                keep.append(p)
            i += 1
        if keep:
            driver.append("-Wl," + ",".join(keep))
    return driver, held


def main(argv):
    compiler, args = argv[1], argv[2:]
    driver, held = split_args(args)
    if not held:
        os.execv(compiler, [compiler] + args)
    run = subprocess.run([compiler, "-v"] + driver, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        return run.returncode
    # The driver may also print the links of its own start files (ld.lld -r)
    # when it builds them first; the program's link is the last one.
    lines = [l for l in run.stderr.splitlines() if l.startswith("ld.lld ") and " -r " not in l]
    if not lines:
        sys.stderr.write(run.stderr)
        sys.stderr.write("zlink.py: no ld.lld command in the driver's output\n")
        return 1
    lld_args = shlex.split(lines[-1])[1:]
    if any(h.startswith("--dynamic-list") for h in held):
        lld_args = [a for a in lld_args if a != "--export-dynamic"]
    zld = os.path.join(os.path.dirname(compiler), "zld.lld")
    return subprocess.call([zld] + lld_args + ["--" + h.lstrip("-") for h in held])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
