// Helpers of the description model tests: temporary directories, a log on a
// file, XML from text, packages with chosen facts and a recording method.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/memory_file.h"
#include "common/ustring.h"
#include "common/xml_element.h"
#include "base/setup_log.h"
#include "linux_install/model/install_method.h"
#include "linux_install/model/package.h"
#include "linux_install/system/distribution.h"
#include "tests/linux_install/system/environment.h"
#include "tests/support/scratch.h"

namespace model_test {

using vx_test::read_file;
using vx_test::TempDir;
using vx_test::TempLog;
using vx_test::write_file;
using system_test::Environment;

// Parses through an in-memory file. A parse failure is a non-fatal test failure that reports line
// and column, and the root the reader produced is returned anyway.
inline std::unique_ptr<Common::XmlElement> parse_xml(const std::string& text) {
  Common::MemoryFile file(text);
  auto [root, ok, line, column] = Common::read_xml_document(file);
  EXPECT_TRUE(ok) << "line " << line << " column " << column;
  return std::move(root);
}

// A package with chosen facts and requirements.
class FakePackage : public Package {
 public:
  // By default there are no requirements, size 0 and an empty summary and description. Version,
  // release and vendor are fixed for every fake.
  FakePackage(std::string name, std::vector<std::string> requires_ = {}, uint32_t size = 0,
              std::string summary = {}, std::string description = {})
      : name_(std::move(name)),
        requires_(std::move(requires_)),
        size_(size),
        summary_(std::move(summary)),
        description_(std::move(description)) {}
  // Names go through Common::widen, while summary and description go through Common::from_utf8, so
  // only those two are decoded as UTF-8.
  std::u16string name() const override { return Common::widen(name_); }
  std::u16string summary() const override { return Common::from_utf8(summary_); }
  std::u16string description() const override { return Common::from_utf8(description_); }
  std::u16string version() const override { return u"1.0"; }
  std::u16string release() const override { return u"2"; }
  std::u16string vendor() const override { return u"Norvane"; }
  // Appends to the given list without clearing it, one NameDependency per requirement, built with
  // empty SystemVersions.
  void dependencies(DependencyList& list) const override {
    for (const std::string& r : requires_) list.push_back(std::make_unique<NameDependency>(Common::widen(r), SystemVersions{}));
  }
  uint32_t size() const override { return size_; }

 private:
  std::string name_;
  std::vector<std::string> requires_;
  uint32_t size_;
  std::string summary_, description_;
};

// Records what the transaction asks of it; `provided` answers is_provided.
class RecordingMethod : public InstallMethod {
 public:
  // Each override appends one line to calls in the order the transaction makes its calls, so a
  // test can compare the whole sequence.
  void install(Package& package, PackageProgressSink*) override { calls.push_back("install " + name(package)); }
  void erase(Package& package) override { calls.push_back("erase " + name(package)); }
  // A group erase is one entry, with the names in the order given.
  void erase_together(const std::vector<Package*>& packages) override {
    std::string call = "erase together";
    for (Package* p : packages) call += " " + name(*p);
    calls.push_back(call);
  }
  // The question itself is recorded before it is answered. The match is exact, and an empty
  // provided list answers false.
  bool is_provided(const std::string& capability) override {
    calls.push_back("provided? " + capability);
    for (const std::string& p : provided)
      if (p == capability) return true;
    return false;
  }
  void prepare() override { calls.push_back("prepare"); }

  // Public, so tests read or clear it directly.
  std::vector<std::string> calls;
  // Capabilities the test sets before running a transaction.
  std::vector<std::string> provided;

 private:
  static std::string name(Package& p) { return Common::narrow(p.name()); }
};

}  // namespace model_test
