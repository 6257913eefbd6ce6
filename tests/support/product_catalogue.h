// The product's compiled catalogue, read by its path in the build tree.
// The program's own lookup takes loose files only from directories no other
// user can change, which a build tree under /tmp (a CI clone) is not.
#pragma once

#include "resources/catalogue.h"
#include "resources/resource_access.h"

namespace vx_test {

[[nodiscard]] inline bool load_product_catalogue() {
  ResourceOpener saved = catalogue_resource_opener;
  catalogue_resource_opener = [](const char*) { return open_file_stream(VX_BINARY_DIR "/product/vxsetup_linux.msg"); };
  bool loaded = load_display_catalogue("vxsetup_linux.msg");
  catalogue_resource_opener = saved;
  return loaded;
}

}  // namespace vx_test
