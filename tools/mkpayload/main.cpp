// mkpayload: builds the distributable setup program from the bare program
// and a manifest of payload members.
//
//   mkpayload --program BARE --manifest MANIFEST --out OUTPUT [--companion]
//             [--library-dir DIR]
//
// MANIFEST lines are "MEMBER-NAME<TAB>SOURCE-PATH", in archive order. The
// members are deflated into a ZIP archive that becomes the non-loaded ELF
// section ".zip" of a copy of BARE (the program stays runnable), or with
// --companion the companion file OUTPUT's ".dat" beside an unchanged copy.
//
// A manifest line "@closure<TAB>LIBRARY" stands for the shared libraries
// that LIBRARY needs on this machine (library_closure.h), each a member
// named by its soname, in loading order, followed by the member
// "library_order" that lists those names one a line: the program copies
// them out and loads them in that order before LIBRARY itself. --library-dir
// names a directory searched for them before the machine's own.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/file_names.h"
#include "common/ustring.h"
#include "payload/payload.h"
#include "payload/zip_file.h"
#include "library_closure.h"
#include "zip_writer.h"

extern char** environ;

namespace {

struct Member {
  std::string name;
  std::string source;
};

int usage() {
  std::fprintf(stderr,
               "usage: mkpayload --program BARE --manifest MANIFEST --out OUTPUT [--companion] [--library-dir DIR]\n");
  return 1;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "mkpayload: %s\n", text.c_str());
  return 1;
}

bool read_manifest(const std::string& path, std::vector<Member>& members, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read manifest " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) {
      error = path + ":" + std::to_string(number) + ": expected MEMBER-NAME<TAB>SOURCE-PATH";
      return false;
    }
    members.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  if (members.empty()) {
    error = path + ": no members";
    return false;
  }
  return true;
}

constexpr const char* kClosureDirective = "@closure";
constexpr const char* kOrderMember = "library_order";

// Replaces the "@closure" line by the libraries and their order list, which
// is written to `order_file`.
bool expand_closure(std::vector<Member>& members, const std::string& program, const std::string& library_dir,
                    const std::string& order_file,
                    std::string& error) {
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].name != kClosureDirective) continue;
    std::vector<ClosureLibrary> closure;
    if (!library_closure(members[i].source, program, closure, error, library_dir)) return false;
    std::vector<Member> expanded;
    std::string order;
    for (const ClosureLibrary& library : closure) {
      expanded.push_back({library.name, library.path});
      order += library.name + "\n";
    }
    std::ofstream out(order_file, std::ios::trunc);
    out << order;
    if (!out.flush()) {
      error = "cannot write " + order_file;
      return false;
    }
    expanded.push_back({kOrderMember, order_file});
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(i), expanded.begin(), expanded.end());
    return true;
  }
  return true;
}

bool is_readable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

bool is_elf_program(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::memcmp(magic, "\x7F" "ELF", 4) == 0;
}

// Runs a program with the given arguments (no shell); true on exit status 0.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The companion name the program will look for beside OUTPUT.
std::string companion_bytes(const std::string& output) {
  return Common::file_name_to_bytes(companion_payload_name(Common::file_name_from_bytes(output))).value_or("");
}

bool copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in && out.good();
}

// Opens `path` with the program's own reader and checks that every member
// is there, in order; the archive offset is returned for the report.
bool verify(const std::string& path, const std::vector<Member>& members, uint64_t& offset, std::string& error) {
  auto file = open_archive_file(Common::file_name_from_bytes(path));
  if (!file) {
    error = "cannot reopen " + path;
    return false;
  }
  Common::zip_file archive(*file);
  auto it = archive.begin();
  if (!it) {
    error = path + ": the archive's end record is not in the last 64 KiB";
    return false;
  }
  for (const Member& m : members) {
    if (it->in_error() || Common::narrow(it->name()) != m.name) {
      error = path + ": member " + m.name + " not found in order";
      return false;
    }
    it->next();
  }
  offset = archive.archive_offset();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program, manifest, output, library_dir;
  bool companion = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--program") {
      if (!value(program)) return usage();
    } else if (arg == "--manifest") {
      if (!value(manifest)) return usage();
    } else if (arg == "--out") {
      if (!value(output)) return usage();
    } else if (arg == "--companion") {
      companion = true;
    } else if (arg == "--library-dir") {
      if (!value(library_dir)) return usage();
    } else {
      return usage();
    }
  }
  if (program.empty() || manifest.empty() || output.empty()) return usage();

  if (!is_readable_file(program)) return fail("cannot read program " + program);
  if (!is_elf_program(program)) return fail(program + " is not an ELF program");
  std::vector<Member> members;
  std::string error;
  if (!read_manifest(manifest, members, error)) return fail(error);
  const std::string order_file = output + ".order.tmp";
  // The list goes into the archive; the file is not needed after this run.
  struct RemoveAtEnd {
    const std::string& path;
    ~RemoveAtEnd() { (void)::unlink(path.c_str()); }  // absent without an "@closure" line
  } remove_order_file{order_file};
  if (!expand_closure(members, program, library_dir, order_file, error)) return fail(error);
  for (const Member& m : members) {
    // The program refuses such a payload as a whole; better to learn it here.
    if (std::string problem = member_name_problem(m.name); !problem.empty())
      return fail("member name \"" + printable_member_name(m.name) + "\" " + problem);
    if (!is_readable_file(m.source)) return fail("member " + m.name + ": cannot read " + m.source);
  }

  const std::string archive_path = output + ".zip.tmp";
  {
    ZipWriter writer(archive_path);
    for (const Member& m : members) {
      if (!writer.add_file(m.name, m.source)) break;
    }
    if (!writer.finish()) {
      ::unlink(archive_path.c_str());
      return fail(writer.error());
    }
  }

  uint64_t offset = 0;
  if (companion) {
    std::string dat = companion_bytes(output);
    bool copied = copy_file(program, output);
    if (!copied || std::rename(archive_path.c_str(), dat.c_str()) != 0) {
      ::unlink(archive_path.c_str());
      return fail("cannot write " + output + " or " + dat);
    }
    ::chmod(output.c_str(), 0755);
    if (!verify(dat, members, offset, error)) return fail(error);
    std::printf("%s: %zu members in %s\n", output.c_str(), members.size(), dat.c_str());
    return 0;
  }

  // objcopy puts the section before the symbol and section tables; with an
  // unstripped program those can push the archive's end record out of the
  // last 64 KiB, where the reader looks. Strip then and try again.
  const std::vector<std::string> add = {"objcopy", "--add-section", ".zip=" + archive_path, "--set-section-flags",
                                        ".zip=noload,readonly"};
  std::vector<std::string> plain = add;
  plain.insert(plain.end(), {program, output});
  bool done = run(plain) && verify(output, members, offset, error);
  if (!done) {
    const std::string stripped = output + ".stripped.tmp";
    std::vector<std::string> strip_then_add = add;
    strip_then_add.insert(strip_then_add.end(), {"--strip-all", program, output});
    done = run(strip_then_add) && verify(output, members, offset, error);
  }
  ::unlink(archive_path.c_str());
  if (!done) {
    ::unlink(output.c_str());
    return fail(error.empty() ? "objcopy failed on " + program : error);
  }
  ::chmod(output.c_str(), 0755);
  std::printf("%s: %zu members, archive at offset %llu\n", output.c_str(), members.size(),
              static_cast<unsigned long long>(offset));
  return 0;
}
