// vxzip: looks into a payload archive (a ZIP file, a companion ".dat" file or
// a setup program carrying one) through the program's own reader.
//
//   vxzip list ARCHIVE           name, size, stored size and method per member
//   vxzip cat ARCHIVE MEMBER     one member to standard output
//   vxzip check ARCHIVE [MEMBER] reads every member (or one) to its end,
//                                including the read that checks the CRC
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ustring.h"
#include "common/file_names.h"
#include "payload/payload.h"
#include "payload/zip_file.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vxzip list ARCHIVE\n"
               "       vxzip cat ARCHIVE MEMBER\n"
               "       vxzip check ARCHIVE [MEMBER]\n");
  return 1;
}

std::string words(const Common::Error& error) {
  std::string text = error.description();
  return text.empty() ? "error " + std::to_string(error.code()) : text;
}

// How a member that cannot be read is reported: a refusal by design (an
// unsupported method, ZIP64) is not damage.
void member_failure(const char* path, const std::string& name, const Common::Error& error, const std::string& words) {
  if (error.code() == Common::FE_NOT_SUPPORTED) {
    std::fprintf(stderr, "vxzip: %s: member %s cannot be read: %s\n", path, name.c_str(), words.c_str());
  } else {
    std::fprintf(stderr, "vxzip: %s: member %s is damaged: %s\n", path, name.c_str(), words.c_str());
  }
}

const char* method_name(uint16_t method, char* buffer, size_t size) {
  if (method == 0) return "stored";
  if (method == 8) return "deflate";
  std::snprintf(buffer, size, "method-%u", method);
  return buffer;
}

// Reads a member to its end, including the read after the last byte; false
// with the error words when it is damaged.
bool drain(Common::si_file& stream, FILE* out, std::string& error) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint32_t got = 0;
    stream.read(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
    if (stream.in_error()) {
      error = words(stream.error());
      return false;
    }
    if (got == 0) return true;
    if (out && std::fwrite(buffer.data(), 1, got, out) != got) {
      error = "write error";
      return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const char* path = argv[2];
  const char* member = argc > 3 ? argv[3] : nullptr;
  if ((command == "list" && argc != 3) || (command == "cat" && argc != 4) ||
      (command == "check" && argc != 3 && argc != 4) || (command != "list" && command != "cat" && command != "check")) {
    return usage();
  }

  auto file = open_archive_file(Common::file_name_from_bytes(path));
  if (!file) {
    std::fprintf(stderr, "vxzip: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  Common::zip_file archive(*file);
  if (!archive.has_directory()) {
    if (archive.error().code() == Common::FE_NOT_SUPPORTED) {
      // ZIP64: refused by design, not damaged.
      std::fprintf(stderr,
                   "vxzip: %s: %s (the payload reader reads only ZIP archives without ZIP64 records; "
                   "remake it without, e.g. with zip -fz-)\n",
                   path, words(archive.error()).c_str());
    } else {
      std::fprintf(stderr, "vxzip: %s: no usable archive (%s)\n", path, words(archive.error()).c_str());
    }
    return 1;
  }

  if (command == "list") {
    char buffer[32];
    for (auto it = archive.begin(); it && !it->in_error(); it->next()) {
      auto* zit = static_cast<Common::zip_iterator*>(it.get());
      std::printf("%-28s %12llu %12llu %s\n", Common::narrow(it->name()).c_str(),
                  static_cast<unsigned long long>(it->size()), static_cast<unsigned long long>(it->stored_size()),
                  method_name(zit->method(), buffer, sizeof buffer));
    }
    return 0;
  }

  if (command == "cat") {
    auto stream = archive.open_file(Common::widen(member));
    if (!stream) {
      std::fprintf(stderr, "vxzip: %s: no member %s\n", path, member);
      return 1;
    }
    std::string error;
    bool good = drain(*stream, stdout, error);
    if (std::fflush(stdout) != 0) good = false, error = "write error";
    if (!good) {
      member_failure(path, member, stream->error(), error);
      return 1;
    }
    return 0;
  }

  // check
  int damaged = 0;
  int checked = 0;
  if (member) {
    if (!archive.find(Common::widen(member))) {
      std::fprintf(stderr, "vxzip: %s: no member %s\n", path, member);
      return 1;
    }
  }
  for (auto it = archive.begin(); it && !it->in_error(); it->next()) {
    std::string name = Common::narrow(it->name());
    if (member && archive.compare_ids(it->identifier().get(), archive.find(Common::widen(member))->identifier().get()) != 0) {
      continue;
    }
    auto stream = archive.open_file_at(*it);
    std::string error;
    Common::Error failure;
    if (!stream) {
      failure = archive.error();
      error = words(failure);
    } else if (!drain(*stream, nullptr, error)) {
      failure = stream->error();
    }
    if (error.empty()) {
      std::printf("%s: OK\n", name.c_str());
    } else {
      member_failure(path, name, failure, error);
      ++damaged;
    }
    ++checked;
  }
  if (checked < archive.entry_count()) {
    if (!member) {
      std::fprintf(stderr, "vxzip: %s: the directory lists %u entries but holds only %d\n", path,
                   archive.entry_count(), checked);
      return 1;
    }
  }
  return damaged ? 1 : 0;
}
