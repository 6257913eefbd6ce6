// Helpers of the install-method tests: temporary directories, whole-file
// reads, the log text written since a mark, and tiny RPM packages built with
// rpmbuild.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/command_runner.h"
#include "base/setup_log.h"
#include "tests/support/scratch.h"

namespace methods_test {

// Scratch directories are named after this folder's tests.
class TempDir : public vx_test::TempDir {
 public:
  explicit TempDir(const char* pattern = "/tmp/vx-methods.XXXXXX") : vx_test::TempDir(pattern) {}
};
using vx_test::exists;
using vx_test::read_file;
using vx_test::write_file;

// What the process-wide log received after the mark was taken.
class LogMark {
 public:
  explicit LogMark(std::string path) : path_(std::move(path)), start_(read_file(path_).size()) {}
  std::string text() const { return read_file(path_).substr(start_); }

 private:
  std::string path_;
  size_t start_;
};

// A package for the tests: a name, a version, extra recipe lines (tags before
// %description, sections after %install) and an optional build target.
struct TestPackage {
  std::string name;
  std::string version = "1.0";
  std::string tags = "";      // e.g. "Conflicts: x\n"
  std::string sections = "";  // e.g. "%pre\nexit 1\n"
  std::string target = "";    // rpmbuild --target, empty: noarch
};

// Builds NAME.rpm into `out_dir` with rpmbuild; the package holds one file,
// /usr/share/NAME/file. Returns the path, or "" when rpmbuild failed.
inline std::string build_rpm(const TestPackage& p, const std::string& work_dir, const std::string& out_dir) {
  std::string spec_file = work_dir + "/" + p.name + ".spec";
  std::string text = "Name: " + p.name + "\nVersion: " + p.version +
                     "\nRelease: 1\nSummary: test package " + p.name +
                     "\nLicense: none\nAutoReqProv: no\n" + (p.target.empty() ? "BuildArch: noarch\n" : "") +
                     p.tags + "%description\nA package of the install-method tests.\n" +
                     "%install\nmkdir -p %{buildroot}/usr/share/" + p.name + "\necho " + p.name +
                     " > %{buildroot}/usr/share/" + p.name + "/file\n" + p.sections + "%files\n/usr/share/" +
                     p.name + "/file\n";
  write_file(spec_file, text);
  std::string command = "rpmbuild --quiet -bb" +
                        (p.target.empty() ? std::string() : " --target " + shell_quote(p.target)) +
                        " --define " + shell_quote("_topdir " + work_dir + "/top") + " --define " +
                        shell_quote("_rpmdir " + out_dir) + " --define '_build_name_fmt %{NAME}.rpm'" +
                        " --define '__os_install_post %{nil}' --define 'debug_package %{nil}'" +
                        " --define '_build_id_links none' " + shell_quote(spec_file);
  if (run_shell_command(command) != 0) return "";
  return out_dir + "/" + p.name + ".rpm";
}

}  // namespace methods_test
