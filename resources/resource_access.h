// How the catalogue loader opens its resources. The payload's open_resource
// (trusted loose files beside the program, then the archive) is the
// production source. Tests and tools point the opener at their own files.
#pragma once

#include <memory>
#include <string>

#include "common/file_object.h"

using ResourceOpener = std::unique_ptr<Common::si_file> (*)(const char* name);

// The opener the catalogue loader uses. Read during static initialisation of
// the setup program, so it is a constant-initialised pointer.
extern ResourceOpener catalogue_resource_opener;

// The whole file at `path` as an in-memory stream; null if it cannot be read.
[[nodiscard]] std::unique_ptr<Common::si_file> open_file_stream(const std::string& path);
