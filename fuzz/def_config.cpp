// The distribution table ("def_config") on arbitrary bytes, then detection
// against a fixed set of marker files. The table comes from the payload, but
// a damaged or foreign payload must only cost the run its detection: no
// crash, and no flag bit that no name can set.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "linux_install/system/distribution.h"
#include "scratch_dir.h"

namespace {

void write_text(const std::string& path, const char* text) {
  if (FILE* f = std::fopen(path.c_str(), "we")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

// One private directory per process: "table" holds the input, "root/" is the
// system root the marker files are looked up under. Nothing outside it is
// read for detection (see the ".." check below) and nothing else is written.
// Returns the path of the table file.
std::string make_scratch() {
  const std::string& dir = fuzz_scratch::directory("def_config");
  const std::string root = dir + "/root";
  for (const char* sub : {"", "/etc"}) {
    if (mkdir((root + sub).c_str(), 0700) != 0) __builtin_trap();
  }
  write_text(root + "/etc/issue", "Ubuntu 8.04 \\n \\l\n\n");
  write_text(root + "/etc/redhat-release", "Fedora Core release 5 (Bordeaux)\n");
  write_text(root + "/etc/mandrake-release", "Mandrake Linux release 10.1 (Official)\n");
  write_text(root + "/etc/debian_version", "3.0\n");
  write_text(root + "/etc/os-release", "# a comment\nID=\"debian\"\nVERSION_ID='12'\nID_LIKE=\"base other\"\n");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = make_scratch();
  static const std::string table = dir + "/table";
  FILE* f = std::fopen(table.c_str(), "we");
  if (!f) __builtin_trap();
  if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);

  SystemFacts::Sources sources;
  sources.root = dir + "/root";
  sources.table_file = table;
  SystemFacts facts(std::move(sources));
  // A marker path that climbs out of the private root could name a FIFO or
  // a terminal and block the run; the real table names plain files in /etc.
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find("..") != std::string::npos) return 0;

  const Distribution* detected = facts.distribution();
  if ((facts.distribution_name() != nullptr) != (detected != nullptr)) __builtin_trap();
  for (int flag = 1; flag <= 0x80; flag <<= 1) {
    if (facts.flag(flag) != (detected && (detected->flags & flag))) __builtin_trap();
  }
  // Only the seven named flags exist; 0x40 has no name in the table format.
  if (detected && (detected->flags & ~0xBF)) __builtin_trap();
  return 0;
}
