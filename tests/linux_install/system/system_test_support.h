// Helpers of the system-integration tests: environment changes for one
// test, distribution flags from a small table, the stand-ins' state, and the
// message texts the tests expect.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "linux_install/system/distribution.h"
#include "linux_install/driver/screen_dialogs.h"
#include "linux_install/system/system_dialogs.h"
#include "resources/catalogue.h"
#include "tests/base/test_support.h"

namespace system_test {

using foundation_test::read_file;
using foundation_test::TempDir;
using foundation_test::TempLog;
using foundation_test::write_file;

using vx_test::ScopedEnv;

// Facts whose distribution table is one entry without a marker file (so it
// is the one detected) carrying `flags`, e.g. "LV_MANUAL |
// LV_BROKEN_AUTOINSTALL"; the other sources as given.
inline std::unique_ptr<SystemFacts> facts_with_flags(const std::string& flags, SystemFacts::Sources sources = {}) {
  TempDir dir;
  std::string table = dir.file("def_config");
  // LV_DEFAULT sets no bit: it keeps the entry's value non-empty.
  write_file(table, "distr=linux\nvxtest.flags=LV_DEFAULT" + (flags.empty() ? "" : " | " + flags) + "\n");
  sources.table_file = table;
  auto facts = std::make_unique<SystemFacts>(std::move(sources));
  // Detection happens on the first question, while the table is there.
  (void)facts->flag(0);
  return facts;
}

// The run's own dialogs for the system steps (without the screen: the
// preselected answers, texts on standard output), with a record of what was
// asked and of each percentage the build window showed.
class FakeDialogs final : public SystemDialogs {
 public:
  bool ask_build_module(bool manual) override;
  std::unique_ptr<BuildProgressView> open_build_progress() override;
  bool ask_delete_safe_partition() override;
  void notify(const char* text) override;

  std::vector<bool> build_questions;
  int deletion_questions = 0;
  std::vector<std::string> notices;
  std::vector<int> percents;

 private:
  ScreenSystemDialogs real_;
};

inline void make_executable(const std::string& path, const std::string& text) {
  write_file(path, text);
  chmod(path.c_str(), 0755);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A catalogue message used as a format, as the code under test uses it.
inline std::string message(Msg n, ...) {
  const char* format = message_text(n, 0);
  EXPECT_NE(format, nullptr) << "message " << static_cast<int>(n);
  if (!format) return {};
  va_list args;
  va_start(args, n);
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Loads the product's message catalogue, so that the expected texts are the
// real ones (an empty text would match anything).
void load_catalogue_for_tests();

// The stand-ins' state directory for one test: every call they receive is
// appended to calls.log there.
class Standins {
 public:
  Standins() : env_("VX_STANDIN_DIR", dir_.path().c_str()) {}
  void set(const std::string& name, const std::string& text) const { write_file(dir_.file(name), text); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::vector<std::string> calls() const { return lines_of(read_file(dir_.file("calls.log"))); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace system_test
