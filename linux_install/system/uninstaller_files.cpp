// The uninstaller's launcher and the installed products.
#include "linux_install/system/uninstaller_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_object.h"
#include "common/handles.h"
#include "common/ustring.h"
#include "base/command_runner.h"
#include "payload/payload.h"
#include "resources/catalogue.h"

namespace {

std::string brand_directory() { return "/usr/lib/" + resource_text("brand_name"); }

}  // namespace

void create_directories(const std::u16string& path) {
  Common::rio_dir& root = Common::file_system_root();
  for (size_t slash = path.find(u'/', 1); ; slash = path.find(u'/', slash + 1)) {
    // Existing directories fail here, as they should; see the header.
    (void)root.create_dir(path.substr(0, slash), 0755);
    if (slash == std::u16string::npos) break;
  }
}

std::string uninstaller_launcher(const std::u16string& directory) {
  std::string brand = brand_directory();
  std::string family = brand + "/" + resource_text("product_family_short_name");
  return uninstaller_launcher_text(brand, family, terminal_text(directory));
}

std::string uninstaller_launcher_text(const std::string& brand, const std::string& family,
                                      const std::string& uninstall) {
  // Every path is a payload text taken literally by the shell (a brand with
  // a blank or a "$(...)" stays a name), and the arguments are passed on
  // word for word. -p: bash reads no BASH_ENV or ENV file, imports no
  // functions and ignores SHELLOPTS, BASHOPTS, CDPATH and GLOBIGNORE of the
  // environment root runs it in.
  return "#!/bin/bash -p\n"
         "export LD_LIBRARY_PATH=" + shell_quote(brand + "/system_libs") + ":" + shell_quote(family + "/Common") + "\n" +
         shell_quote(uninstall + "/uninstall-bin") + " \"$@\"\n";
}

std::vector<std::string> installed_products() {
  std::vector<std::string> products;
  std::string brand = brand_directory();
  Common::unique_dir dir(opendir(brand.c_str()));
  if (!dir) return products;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir.get()))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  // The same answer whatever order the file system lists the directories
  // in: the first one found is the older generation that gets removed.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string uninstall = brand + "/" + name + "/uninstall";
    struct stat st;
    if (stat(uninstall.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A product is installed once its uninstall description lists what it
    // put in place: an installation stopped before that left at most its
    // launcher, and nothing that a removal would have to keep.
    std::string description = uninstall + "/uninstall.xml";
    if (stat(description.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    products.push_back(uninstall);
  }
  return products;
}
