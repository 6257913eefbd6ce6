// Installs packages with one install method, the way an install run does:
// each package file is taken from the resources (loose files of the working
// directory) and its header read, as the payload scan does, then the method
// installs them one by one with a progress display in its plain form. Like
// the install run, it leaves reading the RPM configuration to the method.
//   methods_install_driver cli|lib HELPER_LIBRARY MEMBER...
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "linux_install/methods/install_method_rpm.h"
#include "linux_install/methods/install_method_rpmlib.h"
#include "linux_install/model/package.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "resources/resource_access.h"
#include "ui/progress.h"

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "cli") != 0 && std::strcmp(argv[1], "lib") != 0)) {
    std::fprintf(stderr, "usage: %s cli|lib HELPER_LIBRARY MEMBER...\n", argv[0]);
    return 2;
  }
  bind_helper_library(argv[2]);
  // The packages and RPM's files lie in the working directory of the
  // benchmark run, which the program's own lookup never reads.
  open_resource_hook = [](const char* name) { return open_file_stream(name); };
  std::unique_ptr<InstallMethod> method;
  if (std::strcmp(argv[1], "cli") == 0)
    method = std::make_unique<InstallMethodRPM>();
  else
    method = std::make_unique<InstallMethodRPMLib>();
  char pattern[] = "/tmp/RPMS.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  try {
    std::vector<std::unique_ptr<PackageRPM>> packages;
    uint64_t total = 0;
    for (int i = 3; i < argc; ++i) {
      std::string member = argv[i];
      packages.push_back(
          std::make_unique<PackageRPM>(std::u16string(member.begin(), member.end()), pattern, SystemVersions{}));
      total += packages.back()->size();
    }
    PackageProgress progress;
    open_package_progress(&progress, "Installing", total);
    for (auto& package : packages) {
      start_item(&progress, package->size(), argv[0], "");
      method->install(*package, &progress);
    }
    close_package_progress(&progress);
  } catch (const TransactionError& e) {
    std::fprintf(stderr, "transaction failed\n");
    return 1;
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.text() ? e.text() : "error");
    return 1;
  }
  rmdir(pattern);
  return 0;
}
