// The libraries mkpayload collects for the payload: what a library needs on
// this machine, each after what it needs, without the C library family.
#include "library_closure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "temp_dir.h"

namespace {

const std::string kHelper = VX_BINARY_DIR "/helper/libvxsetup_helper.so";

TEST(LibraryClosure, EveryLibraryComesAfterAllItNeeds) {
  std::vector<ClosureLibrary> closure;
  std::string error;
  ASSERT_TRUE(library_closure(kHelper, "", closure, error)) << error;
  std::set<std::string> names;
  std::set<std::string> loaded;
  for (const ClosureLibrary& library : closure) {
    EXPECT_TRUE(names.insert(library.name).second) << library.name << " listed twice";
    EXPECT_FALSE(is_c_library_family(library.name)) << library.name;
    std::vector<std::string> needed;
    ASSERT_TRUE(needed_libraries(library.path, needed, error)) << error;
    for (const std::string& name : needed)
      if (!is_c_library_family(name)) {
        EXPECT_TRUE(loaded.count(name)) << library.name << " before " << name;
      }
    loaded.insert(library.name);
  }
  // The helper's own needs are all there (and, but for a sanitized build,
  // nothing of the C++ runtime: the helper carries its own).
  std::vector<std::string> needed;
  ASSERT_TRUE(needed_libraries(kHelper, needed, error)) << error;
  for (const std::string& name : needed)
    if (!is_c_library_family(name)) {
      EXPECT_TRUE(names.count(name)) << name;
    }
  for (const char* name : {"libnewt.so.0.52", "libpopt.so.0", "librpm.so.9", "librpmio.so.9", "libslang.so.2"})
    EXPECT_TRUE(names.count(name)) << name;
#ifndef VX_SANITIZED
  EXPECT_FALSE(names.count("libstdc++.so.6"));
#endif
}

TEST(LibraryClosure, WhatTheProgramBringsIsLeftOut) {
  // A program that itself needs librpm (this test program does not: the
  // helper stands in for one) brings it and all librpm needs.
  std::vector<ClosureLibrary> all, rest;
  std::string error;
  ASSERT_TRUE(library_closure(VX_BINARY_DIR "/helper/libvxsetup_helper.so", "", all, error)) << error;
  auto rpm = std::find_if(all.begin(), all.end(), [](const ClosureLibrary& l) { return l.name == "librpm.so.9"; });
  ASSERT_NE(rpm, all.end());
  ASSERT_TRUE(library_closure(kHelper, rpm->path, rest, error)) << error;
  for (const ClosureLibrary& library : rest) {
    EXPECT_NE(library.name, "librpmio.so.9");
    EXPECT_NE(library.name, "libz.so.1");
  }
  EXPECT_TRUE(std::any_of(rest.begin(), rest.end(), [](const ClosureLibrary& l) { return l.name == "libnewt.so.0.52"; }));
  EXPECT_TRUE(std::any_of(rest.begin(), rest.end(), [](const ClosureLibrary& l) { return l.name == "librpm.so.9"; }));
}

TEST(LibraryClosure, ANeededLibraryThisMachineLacksIsAnError) {
  // Needs "libvxtest-provider.so.7", which names no file anywhere.
  std::vector<ClosureLibrary> closure;
  std::string error;
  EXPECT_FALSE(library_closure(VX_SONAME_USER, "", closure, error));
  EXPECT_NE(error.find("libvxtest-provider.so.7"), std::string::npos) << error;
}

TEST(LibraryClosure, ALibraryDirectoryIsSearchedForThisLookUpAlone) {
  // The library the user needs, under its soname in a directory of its own
  // (as the release build's rebuilt libraries lie).
  TempDir dir;
  const std::string provider = dir.path() + "/libvxtest-provider.so.7";
  write_file(provider, file_bytes(VX_SONAME_PROVIDER));
  std::vector<ClosureLibrary> closure;
  std::string error;
  ASSERT_TRUE(library_closure(VX_SONAME_USER, "", closure, error, dir.path())) << error;
  ASSERT_EQ(closure.size(), 1u);
  EXPECT_EQ(closure[0].name, "libvxtest-provider.so.7");
  EXPECT_EQ(closure[0].path, provider);
  // Nothing of it stays for a later look-up.
  EXPECT_FALSE(library_closure(VX_SONAME_USER, "", closure, error));
}

TEST(NeededLibraries, ReadsTheDynamicSectionAndRefusesOtherFiles) {
  std::vector<std::string> needed;
  std::string error;
  ASSERT_TRUE(needed_libraries(VX_SONAME_USER, needed, error)) << error;
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libvxtest-provider.so.7"), needed.end());

  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {Case{"empty", ""}, Case{"text", "not an ELF file at all, but long enough to read a header"},
                        Case{"32-bit header", std::string("\x7F" "ELF\x01\x01\x01", 7) + std::string(57, '\0')},
                        Case{"cut short", std::string("\x7F" "ELF\x02\x01\x01", 7)}}) {
    std::string path = dir / "file";
    write_file(path, c.bytes);
    EXPECT_FALSE(needed_libraries(path, needed, error)) << c.what;
    EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
  }
  EXPECT_FALSE(needed_libraries(dir / "missing", needed, error));
}

}  // namespace
