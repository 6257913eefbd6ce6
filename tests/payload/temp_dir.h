// A temporary directory removed with everything in it, and file helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/vxpayloadtest-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place; if it fails, path_ is left empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // Removal errors go into ignored, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  // trunc replaces any earlier contents, and binary keeps the bytes unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  // If the file cannot be opened, nothing is copied and the result is an empty string.
  all << in.rdbuf();
  return all.str();
}

// Changes the working directory for one scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) {
    char here[4096];
    // The starting directory is saved before changing, so the destructor can return to it.
    if (::getcwd(here, sizeof here)) old_ = here;
    // If the change fails, old_ is cleared so that the destructor leaves the working directory
    // alone.
    if (::chdir(path.c_str()) != 0) old_.clear();
  }
  ~WorkingDirectory() {
    // Returns only when a directory was saved; a failed return is not reported.
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) {
    }
  }

 private:
  std::string old_;
};
