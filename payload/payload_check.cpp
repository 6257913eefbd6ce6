#include "payload/payload_check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/handles.h"
#include "common/kernel_calls.h"
#include "common/ustring.h"
#include "payload/rpm_compat.h"
#include "payload/zip_file.h"

namespace {

constexpr uint32_t kChunk = 1 << 16;

std::string words(const Common::Error& error) {
  std::string text = error.description();
  return text.empty() ? "error " + std::to_string(error.code()) : text;
}

bool ends_with(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A file that exists only as long as the descriptor: nothing is left on a
// disk whatever becomes of the process.
Common::unique_fd anonymous_file() {
  Common::unique_fd fd(Common::memfd_create_call("vxsetup-check", MFD_CLOEXEC));
  if (fd) return fd;
  // Kernels without memfd: a private file, unlinked at once.
  char pattern[] = "/tmp/vxsetup-check.XXXXXX";
  fd.reset(::mkostemp(pattern, O_CLOEXEC));
  if (fd) ::unlink(pattern);
  return fd;
}


// Reads the member to its end, the read that checks the CRC included, into
// `copy` when one is given. The problem, or "".
std::string read_member(Common::si_file& member, int copy) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    uint32_t got = 0;
    member.read(buffer.data(), kChunk, got);
    if (member.in_error()) return "data damaged (" + words(member.error()) + ")";
    if (got == 0) return {};
    if (copy >= 0 && !Common::write_all(copy, buffer.data(), got))
      return std::string("cannot be checked: ") + std::strerror(errno);
  }
}

std::string check_package(Common::si_file& member) {
  Common::unique_fd copy = anonymous_file();
  if (!copy) return std::string("cannot be checked: ") + std::strerror(errno);
  std::string problem = read_member(member, copy.get());
  if (!problem.empty()) return problem;
  // The library opens files by name: the copy's name in this process.
  std::string path = "/proc/self/fd/" + std::to_string(copy.get());
  char reason[512];
  if (vx_check_package_digests(path.c_str(), reason, sizeof reason) != 0) return reason;
  return {};
}

}  // namespace

std::vector<MemberCheck> check_archive(Common::zip_file& archive) {
  std::vector<MemberCheck> checks;
  if (!archive.has_directory()) {
    checks.push_back({"(archive)", "no usable archive (" + words(archive.error()) + ")"});
    return checks;
  }
  size_t seen = 0;
  for (auto it = archive.begin(); it && !it->in_error(); it->next()) {
    ++seen;
    MemberCheck check{Common::narrow(it->name()), {}};
    std::unique_ptr<Common::si_file> member = archive.open_file_at(*it);
    if (!member) {
      check.problem = "cannot be read (" + words(archive.error()) + ")";
    } else if (ends_with(check.name, ".rpm")) {
      check.problem = check_package(*member);
    } else {
      check.problem = read_member(*member, -1);
    }
    checks.push_back(std::move(check));
  }
  if (seen < archive.entry_count())
    checks.push_back({"(archive)", "the directory lists " + std::to_string(archive.entry_count()) +
                                       " members but holds only " + std::to_string(seen)});
  return checks;
}

std::string damaged_members(const std::vector<MemberCheck>& checks) {
  std::string text;
  for (const MemberCheck& check : checks) {
    if (check.problem.empty()) continue;
    if (!text.empty()) text += ", ";
    text += check.name + " (" + check.problem + ")";
  }
  return text;
}
