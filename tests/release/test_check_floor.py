#!/usr/bin/env python3
"""Tests of check-floor and slang-repin.py on ELF files built on the spot.

    python3 tests/release/test_check_floor.py BUILD_DIR

BUILD_DIR is the one release/toolchain.sh set up (the zig wrappers) and
release/thirdparty.sh fetched slang into (scripts/release's build-release).
"""
import errno
import glob
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(os.path.dirname(os.path.dirname(HERE)), "release")
CHECK = os.path.join(TOP, "check-floor")
REPIN = os.path.join(TOP, "slang-repin.py")
BUILD_DIR = None

# One source for the C cases: the same call made through the C library's
# wrapper (added in glibc 2.27) or through the raw system call, which is how
# a program that must start on glibc 2.17 has to make it.
MEMFD_C = r"""
#define _GNU_SOURCE
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
int make_fd(void) {
#ifdef VIA_SYSCALL
  return (int)syscall(SYS_memfd_create, "fixture", 0);
#else
  return memfd_create("fixture", 0);
#endif
}
#ifndef LIBRARY
int main(void) { return make_fd() < 0; }
#endif
"""

# The build machine's C++ runtime, shared: its GLIBCXX_ versions must never
# be needed by a shipped file.
RUNTIME_ERROR_CPP = r"""
#include <stdexcept>
#include <string>
int main(int argc, char**) {
  try { if (argc > 5) throw std::runtime_error("x"); } catch (const std::exception&) { return 1; }
  return static_cast<int>(std::string("ab").size()) - 2;
}
"""


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


class CheckFloor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        with open(os.path.join(cls.dir, "memfd.c"), "w") as f:
            f.write(MEMFD_C)
        with open(os.path.join(cls.dir, "error.cpp"), "w") as f:
            f.write(RUNTIME_ERROR_CPP)
        cls.zcc = os.path.join(BUILD_DIR, "bin", "zcc")
        cls.zcxx = os.path.join(BUILD_DIR, "bin", "zc++")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def build(self, name, compiler, *flags, source="memfd.c"):
        out = os.path.join(self.dir, name)
        r = run([compiler, *flags, os.path.join(self.dir, source), "-o", out])
        self.assertEqual(r.returncode, 0, r.stdout)
        return out

    def test_table(self):
        # (file name, compiler, flags, source, passes, texts the output must hold)
        cases = [
            ("gcc-memfd", "gcc", [], "memfd.c", False,
             ["GLIBC_2.27 (memfd_create)", "GLIBC_2.34 (__libc_start_main)"]),
            # No new call at all, and still above the floor: the build
            # machine's C library binds the start-up code to its own version.
            ("gcc-syscall", "gcc", ["-DVIA_SYSCALL"], "memfd.c", False,
             ["GLIBC_2.34 (__libc_start_main)"]),
            ("gcc-memfd.so", "gcc", ["-shared", "-fPIC", "-DLIBRARY"], "memfd.c", False,
             ["GLIBC_2.27 (memfd_create)"]),
            ("gxx-shared-runtime", "g++", [], "error.cpp", False, ["GLIBCXX_3.4"]),
            ("zig-syscall", self.zcc, ["-DVIA_SYSCALL"], "memfd.c", True, ["newest GLIBC_2."]),
            ("zig-syscall.so", self.zcc, ["-shared", "-fPIC", "-DLIBRARY", "-DVIA_SYSCALL"],
             "memfd.c", True, ["newest GLIBC_2."]),
            ("zig-runtime", self.zcxx, [], "error.cpp", True, ["newest GLIBC_2."]),
        ]
        for name, compiler, flags, source, passes, texts in cases:
            with self.subTest(name):
                path = self.build(name, compiler, *flags, source=source)
                r = run([CHECK, path])
                self.assertEqual(r.returncode, 0 if passes else 1, r.stdout)
                self.assertTrue(r.stdout.startswith("ok   " if passes else "FAIL "), r.stdout)
                self.assertIn(path, r.stdout)
                for text in texts:
                    self.assertIn(text, r.stdout)
                if passes:
                    # Whatever the newest version is, it is at most 2.17.
                    newest = r.stdout.rsplit("GLIBC_", 1)[1].strip()
                    major, minor = (int(x) for x in newest.split(".")[:2])
                    self.assertLessEqual((major, minor), (2, 17), r.stdout)

    def test_stat_of_a_missing_file_sets_the_c_librarys_errno(self):
        # zig's own stat wrappers for glibc before 2.33 leave the C library's
        # errno alone (so ENOENT is never seen); with release/glibc_stat.c's
        # object, as every link of the release build takes it, the errno is
        # the C library's. The same source in C and through libc++'s
        # std::filesystem.
        c_source = os.path.join(self.dir, "stat_missing.c")
        with open(c_source, "w") as f:
            f.write('#include <errno.h>\n#include <stdio.h>\n#include <sys/stat.h>\n'
                    'int main(void) { struct stat st; int r = stat("/nonexistent/x", &st);\n'
                    '  printf("%d %d\\n", r, errno); return 0; }\n')
        cpp_source = os.path.join(self.dir, "is_directory.cpp")
        with open(cpp_source, "w") as f:
            f.write('#include <cstdio>\n#include <filesystem>\n'
                    'int main() { std::printf("%d\\n", (int)std::filesystem::is_directory("/tmp")); }\n')
        stat_obj = os.path.join(BUILD_DIR, "lib", "glibc_stat.o")
        cases = [  # (compiler, source, with the object, expected output)
            (self.zcc, c_source, True, "-1 %d" % errno.ENOENT),
            (self.zcc, c_source, False, "-1 0"),
            (self.zcxx, cpp_source, True, "1"),
        ]
        for compiler, source, with_object, expected in cases:
            with self.subTest(source=os.path.basename(source), with_object=with_object):
                out = os.path.join(self.dir, "stat-%d" % with_object)
                extra = [stat_obj] if with_object else []
                r = run([compiler, "-std=c++20" if source.endswith(".cpp") else "-std=c11", source] + extra +
                        ["-o", out])
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertEqual(run([out]).stdout.strip(), expected)

    def test_zig_refuses_a_call_above_the_floor(self):
        # The toolchain's side of the same guarantee: the wrapper call does
        # not link at 2.17 at all.
        r = run([self.zcc, os.path.join(self.dir, "memfd.c"), "-o", os.path.join(self.dir, "never")])
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("memfd_create", r.stdout)

    def test_directory_names_each_failing_file_and_skips_other_files(self):
        d = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(d, "sub"), exist_ok=True)
        good = self.build("tree/good", self.zcc, "-DVIA_SYSCALL")
        bad = self.build("tree/sub/bad", "gcc")
        with open(os.path.join(d, "README"), "w") as f:
            f.write("not a program\n")
        r = run([CHECK, d])
        self.assertEqual(r.returncode, 1, r.stdout)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2, r.stdout)  # README is passed over
        self.assertTrue(any(l.startswith("ok   " + good + ": ") for l in lines), r.stdout)
        self.assertTrue(any(l.startswith("FAIL " + bad + ": ") and "memfd_create" in l for l in lines),
                        r.stdout)

    def test_payload_members_are_checked_and_named(self):
        # A program that passes, carrying one library that passes, one that
        # needs memfd_create@GLIBC_2.27 and a text member, as mkpayload
        # lays out its payload (a ".zip" section).
        program = self.build("carrier", self.zcc, "-DVIA_SYSCALL")
        good = self.build("good.so", self.zcc, "-shared", "-fPIC", "-DLIBRARY", "-DVIA_SYSCALL")
        bad = self.build("bad.so", "gcc", "-shared", "-fPIC", "-DLIBRARY")
        archive = os.path.join(self.dir, "payload.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(good, "libgood.so.1")
            z.write(bad, "libbad.so.1")
            z.writestr("THIRD-PARTY.txt", "texts\n")
        out = os.path.join(self.dir, "carrier-with-payload")
        r = run(["objcopy", "--add-section", ".zip=" + archive, "--set-section-flags", ".zip=noload,readonly",
                 program, out])
        self.assertEqual(r.returncode, 0, r.stdout)
        r = run([CHECK, out])
        self.assertEqual(r.returncode, 1, r.stdout)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 3, r.stdout)  # the text member is passed over
        self.assertTrue(lines[0].startswith("ok   " + out + ": "), r.stdout)
        self.assertTrue(lines[1].startswith("ok   " + out + "!libgood.so.1: "), r.stdout)
        self.assertTrue(lines[2].startswith("FAIL " + out + "!libbad.so.1: needs GLIBC_2.27 (memfd_create)"), r.stdout)

    def test_named_file_that_is_not_elf_fails(self):
        path = os.path.join(self.dir, "notes.txt")
        with open(path, "w") as f:
            f.write("text\n")
        r = run([CHECK, path])
        self.assertEqual(r.returncode, 1)
        self.assertIn("not an ELF file", r.stdout)


class SlangRepin(unittest.TestCase):
    """Needs the Debian 11 package that thirdparty.sh fetched."""

    def setUp(self):
        debs = glob.glob(os.path.join(BUILD_DIR, "sources", "slang", "libslang2_*_amd64.deb"))
        if not debs:
            self.fail("thirdparty.sh has not fetched slang into %s" % BUILD_DIR)
        self.tmp = tempfile.TemporaryDirectory()
        subprocess.run(["dpkg-deb", "-x", debs[0], self.tmp.name], check=True)
        self.original = os.path.realpath(
            glob.glob(os.path.join(self.tmp.name, "usr/lib/x86_64-linux-gnu/libslang.so.2"))[0])

    def tearDown(self):
        self.tmp.cleanup()

    def test_repinned_library_is_at_the_floor_and_only_that_entry_changed(self):
        before = run([CHECK, self.original])
        self.assertEqual(before.returncode, 1)
        self.assertIn("GLIBC_2.29 (exp, log, pow)", before.stdout)
        out = os.path.join(self.tmp.name, "libslang.so.2")
        r = run([sys.executable, REPIN, self.original, out])
        self.assertEqual(r.returncode, 0, r.stdout)
        after = run([CHECK, out])
        self.assertEqual(after.returncode, 0, after.stdout)
        with open(self.original, "rb") as f:
            old = f.read()
        with open(out, "rb") as f:
            new = f.read()
        self.assertEqual(len(old), len(new))
        changed = [i for i in range(len(old)) if old[i] != new[i]]
        # The hash (4 bytes) and the name offset (4 bytes) of one entry.
        self.assertLessEqual(len(changed), 8)
        self.assertLess(max(changed) - min(changed), 16)

    def test_refuses_a_library_without_that_entry(self):
        # A second pass over its own output finds no GLIBC_2.29 entry left.
        out = os.path.join(self.tmp.name, "once")
        self.assertEqual(run([sys.executable, REPIN, self.original, out]).returncode, 0)
        r = run([sys.executable, REPIN, out, os.path.join(self.tmp.name, "twice")])
        self.assertEqual(r.returncode, 1)
        self.assertIn("no libm.so.6 GLIBC_2.29 entry", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "twice")))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
