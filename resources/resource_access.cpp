#include "resources/resource_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
