#include "library_closure.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "common/handles.h"
#include "common/text_lines.h"

extern char** environ;

namespace {

// Runs ldd on `path` and returns its output; false when it does not run or
// fails (a library it cannot find shows as "not found" in its output).
bool ldd_output(const std::string& path, const std::string& library_dir, std::string& output, std::string& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  Common::unique_fd read_end(fds[0]);
  Common::unique_fd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  // No shell: the path is one argument whatever it holds.
  const char* argv[] = {"/usr/bin/ldd", "--", path.c_str(), nullptr};
  // The directory reaches ldd's loader alone, not the rest of the build
  // (whose own tools would load the rebuilt libraries through it).
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0 || library_dir.empty()) environment.push_back(*entry);
  if (!library_dir.empty()) environment.push_back("LD_LIBRARY_PATH=" + library_dir);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (spawned != 0) {
    error = std::string("cannot run /usr/bin/ldd: ") + std::strerror(spawned);
    return false;
  }
  // A failed read keeps what came before it: ldd's status decides.
  output += Common::read_all(read_end.get()).bytes;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "ldd " + path + " failed";
    return false;
  }
  return true;
}

// "\tNAME => PATH (0xADDRESS)" for every library found by name; the loader
// itself and the kernel's vDSO have no "=>".
bool resolved_libraries(const std::string& path, const std::string& library_dir,
                        std::map<std::string, std::string>& found, std::string& error) {
  std::string output;
  if (!ldd_output(path, library_dir, output, error)) return false;
  for (const std::string& line : Common::text_lines(output)) {
    size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    size_t first = line.find_first_not_of(" \t");
    std::string name = line.substr(first, arrow - first);
    std::string target = line.substr(arrow + 4);
    if (target.rfind("not found", 0) == 0) {
      error = path + " needs " + name + ", which this machine does not have";
      return false;
    }
    size_t paren = target.rfind(" (");
    if (paren != std::string::npos) target.resize(paren);
    if (target.empty() || target[0] != '/') continue;  // resolved to nothing loadable by path
    found.emplace(name, target);
  }
  return true;
}

template <typename T>
bool read_at(const std::string& bytes, uint64_t offset, T& value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

}  // namespace

bool is_c_library_family(const std::string& name) {
  static const char* const kFamily[] = {"libc.so.",    "libm.so.",    "libpthread.so.", "libdl.so.",
                                        "librt.so.",   "libresolv.so.", "libutil.so.",  "libanl.so.",
                                        "ld-linux",    "linux-vdso.so.", "linux-gate.so."};
  for (const char* prefix : kFamily)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

bool needed_libraries(const std::string& path, std::vector<std::string>& needed, std::string& error) {
  needed.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (!read_at(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    error = path + " is not a 64-bit ELF object";
    return false;
  }
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    if (!read_at(bytes, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), section)) break;
    if (section.sh_type != SHT_DYNAMIC) continue;
    Elf64_Shdr strings;
    if (section.sh_link >= header.e_shnum ||
        !read_at(bytes, header.e_shoff + uint64_t{section.sh_link} * sizeof(Elf64_Shdr), strings) ||
        strings.sh_offset > bytes.size() || bytes.size() - strings.sh_offset < strings.sh_size) {
      error = path + ": its dynamic string table lies outside the file";
      return false;
    }
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      if (!read_at(bytes, section.sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED) continue;
      if (entry.d_un.d_val >= strings.sh_size) {
        error = path + ": a needed name lies outside its string table";
        return false;
      }
      const char* name = bytes.data() + strings.sh_offset + entry.d_un.d_val;
      needed.emplace_back(name, strnlen(name, strings.sh_size - entry.d_un.d_val));
    }
    return true;
  }
  return true;  // no dynamic section: a static object needs nothing
}

bool library_closure(const std::string& library, const std::string& program, std::vector<ClosureLibrary>& closure,
                     std::string& error, const std::string& library_dir) {
  closure.clear();
  std::map<std::string, std::string> found;
  if (!resolved_libraries(library, library_dir, found, error)) return false;
  std::set<std::string> skipped;
  if (!program.empty()) {
    std::map<std::string, std::string> brought;
    if (!resolved_libraries(program, library_dir, brought, error)) return false;
    for (const auto& entry : brought) skipped.insert(entry.first);
  }

  // Depth first from the library's own needs: a library is listed once all
  // it needs is. A cycle (which the loader accepts) is broken where it is
  // met: `visiting` stops the walk there.
  std::set<std::string> listed, visiting;
  std::string failure;
  auto visit = [&](auto& self, const std::string& file) -> bool {
    std::vector<std::string> needed;
    if (!needed_libraries(file, needed, failure)) return false;
    for (const std::string& name : needed) {
      if (is_c_library_family(name) || skipped.count(name) || listed.count(name) || visiting.count(name)) continue;
      auto where = found.find(name);
      if (where == found.end()) {
        failure = file + " needs " + name + ", which ldd did not resolve";
        return false;
      }
      visiting.insert(name);
      if (!self(self, where->second)) return false;
      visiting.erase(name);
      listed.insert(name);
      closure.push_back({name, where->second});
    }
    return true;
  };
  if (!visit(visit, library)) {
    error = failure;
    return false;
  }
  return true;
}
