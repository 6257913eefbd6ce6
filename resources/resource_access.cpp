#include "resources/resource_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/handles.h"
#include "common/memory_file.h"
#include "payload/payload.h"

ResourceOpener catalogue_resource_opener = &open_resource;

std::unique_ptr<Common::si_file> open_file_stream(const std::string& path) {
  Common::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  std::string bytes;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  fd.reset();
  if (!ok) return nullptr;
  return std::make_unique<Common::MemoryFile>(std::move(bytes));
}

std::unique_ptr<Common::si_file> open_loose_resource(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  if (auto file = open_file_stream(name)) return file;
  if (name[0] == '/') return nullptr;
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  std::string directory(self, static_cast<size_t>(n));
  size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return nullptr;
  return open_file_stream(directory.substr(0, slash + 1) + name);
}
