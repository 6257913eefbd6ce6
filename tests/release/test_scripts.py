#!/usr/bin/env python3
"""Tests of release/toolchain.sh and release/thirdparty.sh: pins that do not
match stop the build, naming the package, and leave nothing a later run could
take for a result; a second run does nothing.

    python3 tests/release/test_scripts.py BUILD_DIR

BUILD_DIR is a directory where toolchain.sh and thirdparty.sh have run to
the end (scripts/release's build-release). The cases that need a broken pin
work on copies of the scripts and a build directory of their own in a
temporary directory, seeded from BUILD_DIR's caches (npm's, apt's indexes,
the unpacked toolchain) so that nothing large is fetched again.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "release")
BUILD_DIR = None
SCRIPTS = ["toolchain.sh", "thirdparty.sh", "slang-repin.py", "glibc_stat.c"]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def tree_state(top):
    """Every path under top with its mtime and size (links not followed)."""
    state = {}
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(root, n)
            st = os.lstat(p)
            state[p] = (st.st_mtime_ns, st.st_size)
    return state


class BrokenPins(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.copy = os.path.join(self.tmp.name, "scripts")
        os.makedirs(self.copy)
        for name in SCRIPTS:
            shutil.copy2(os.path.join(TOP, name), self.copy)
        self.build = os.path.join(self.tmp.name, "build")

    def tearDown(self):
        self.tmp.cleanup()

    def edit(self, script, pattern, replacement):
        path = os.path.join(self.copy, script)
        with open(path) as f:
            text = f.read()
        changed, n = re.subn(pattern, replacement, text, count=1, flags=re.M)
        self.assertEqual(n, 1, "pattern %r not found in %s" % (pattern, script))
        with open(path, "w") as f:
            f.write(changed)

    def seed(self, *parts):
        """Copies of BUILD_DIR's caches into the test's build directory."""
        for part in parts:
            src = os.path.join(BUILD_DIR, part)
            dst = os.path.join(self.build, part)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            # npm appends to its index files: a copy; the rest is only read
            # or replaced whole: links.
            subprocess.run(["cp", "-a" if part == "cache/npm" else "-al", src, dst], check=True)

    def test_toolchain_refuses_a_tarball_that_does_not_match_the_pin(self):
        self.seed("cache/npm")
        self.edit("toolchain.sh", r"^ZIG_INTEGRITY=sha512-v", "ZIG_INTEGRITY=sha512-w")
        r = run([os.path.join(self.copy, "toolchain.sh"), self.build])
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("does not match the pinned hash", r.stdout)
        self.assertEqual(glob.glob(os.path.join(self.build, "cache", "zig-*", "zig")), [])
        self.assertFalse(os.path.exists(os.path.join(self.build, "bin", "zcc")))

    def test_thirdparty_stops_on_a_source_that_is_missing_or_not_the_pinned_one(self):
        # (what is changed in the pin of zlib, the first library built;
        #  what the message must say)
        cases = [
            (r"^(pin zlib +zlib +)1:1\.2\.13\.dfsg-1", r"\g<1>1:1.2.13.dfsg-77", "not served"),
            (r"^(pin zlib +zlib +\S+ +bookworm +)3fa1", r"\g<1>0000", "has sha256 3fa1"),
        ]
        self.seed("cache", "apt")
        with open(os.path.join(TOP, "thirdparty.sh")) as f:
            original = f.read()
        for pattern, replacement, message in cases:
            with self.subTest(message):
                with open(os.path.join(self.copy, "thirdparty.sh"), "w") as f:
                    f.write(original)
                self.edit("thirdparty.sh", pattern, replacement)
                r = run([os.path.join(self.copy, "thirdparty.sh"), self.build])
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertRegex(r.stdout, r"source of zlib \(zlib [^)]*\): .*" + re.escape(message))
                # Nothing that the next run could take for a result.
                self.assertEqual(glob.glob(os.path.join(self.build, "thirdparty", "zlib*")), [])
                self.assertEqual(glob.glob(os.path.join(self.build, "sources", "zlib")), [])


class SecondRun(unittest.TestCase):
    def test_second_runs_change_nothing(self):
        if not os.path.exists(os.path.join(BUILD_DIR, "thirdparty", "components.json")):
            self.fail("thirdparty.sh has not completed in %s" % BUILD_DIR)
        before = tree_state(os.path.join(BUILD_DIR, "cache"))
        r = run([os.path.join(TOP, "toolchain.sh"), BUILD_DIR])
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(tree_state(os.path.join(BUILD_DIR, "cache")), before)

        results = {p: s for p, s in tree_state(os.path.join(BUILD_DIR, "thirdparty")).items()
                   if "/logs/" not in p and "/sysroot" not in p and not p.endswith("components.json")}
        # As the build was made: with GoogleTest when it was asked for.
        with open(os.path.join(BUILD_DIR, "thirdparty", "components.json")) as f:
            names = [c["name"] for c in json.load(f)["components"]]
        extra = ["--with-googletest"] if "googletest" in names else []
        r = run([os.path.join(TOP, "thirdparty.sh"), BUILD_DIR] + extra)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotIn("building", r.stdout)
        per_library = [l for l in r.stdout.splitlines() if not l.startswith("thirdparty.sh: total")]
        self.assertEqual(len(per_library), 10 + len(extra), r.stdout)
        self.assertTrue(all(l.endswith(" cached") for l in per_library), r.stdout)
        after = {p: s for p, s in tree_state(os.path.join(BUILD_DIR, "thirdparty")).items()
                 if "/logs/" not in p and "/sysroot" not in p and not p.endswith("components.json")}
        self.assertEqual(after, results)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
