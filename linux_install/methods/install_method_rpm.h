// Installing and erasing packages with the rpm command-line tool. rpm's
// messages are collected in the anonymous report file; its "%% N" lines feed
// the package progress window.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/handles.h"
#include "linux_install/model/install_method.h"
#include "linux_install/system/distribution.h"

class InstallMethodRPM : public InstallMethod {
 public:
  // `system`: what the run knows of the system (asked when a package is
  // installed: the rpm of "esx25" knows neither --percent nor --nopostun);
  // null for a system of no known distribution. It outlives the method.
  explicit InstallMethodRPM(SystemFacts* system = nullptr) : system_(system) {}
  // Erases the packages the file conflicts with, then "rpm -U" of the file.
  // Raises TransactionError when rpm fails.
  void install(Package& package, PackageProgressSink* progress) override;
  // "rpm -e" of the package's full name; TransactionError when rpm fails. A
  // package rpm reports as not installed counts as erased (logged at level 2).
  void erase(Package& package) override;
  // One "rpm -e" of all the packages that are still installed: rpm refuses
  // to erase any package of a requirement cycle on its own.
  void erase_together(const std::vector<Package*>& packages) override;
  std::string recorded_name() const override { return "rpm"; }
  // Whether rpm's database knows a provider of the capability.
  bool is_provided(const std::string& name) override;
  // Reads the system's RPM configuration; FatalError when it cannot.
  void prepare() override;

 private:
  SystemFacts* system_;
};

// Runs an rpm command with its standard error in `report`. With a progress
// display, rpm's percentage lines are passed on to it. Returns when the
// command itself has ended (its output is read for at most a second more),
// also when something it started still holds its output open. Returns the
// raw wait status of the command (-1 when it could not be started).
[[nodiscard]] int run_rpm(FILE* report, const std::string& command, PackageProgressSink* progress);

// Descriptor 2 points at a file while the object lives, so that a child's (or
// the library's) standard error lands there. Undone by restore() or the
// destructor.
class StandardErrorSwap {
 public:
  explicit StandardErrorSwap(FILE* file);
  ~StandardErrorSwap() { restore(); }
  StandardErrorSwap(const StandardErrorSwap&) = delete;
  StandardErrorSwap& operator=(const StandardErrorSwap&) = delete;
  void restore();

 private:
  Common::unique_fd saved_;
};
