/*
 * Points the catalogue loader at the payload's open_resource by default, and reads a whole file
 * into an in-memory stream, giving null when it cannot be opened or read.
 */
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
  Common::read_all_result read = Common::read_all(fd.get());
  // The descriptor is closed before the stream is built, so the returned stream holds only the
  // bytes.
  fd.reset();
  if (!read) return nullptr;
  return std::make_unique<Common::MemoryFile>(std::move(read.bytes));
}
