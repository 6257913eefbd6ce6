#include "tests/linux_install/system/system_test_support.h"

#include "resources/resource_access.h"

namespace system_test {

namespace {

std::unique_ptr<Common::si_file> open_product_resource(const char* name) {
  return open_file_stream(std::string(VX_BINARY_DIR "/product/") + name);
}

}  // namespace

void load_catalogue_for_tests() {
  ResourceOpener saved = catalogue_resource_opener;
  catalogue_resource_opener = &open_product_resource;
  bool loaded = load_display_catalogue("vxsetup_linux.msg");
  catalogue_resource_opener = saved;
  ASSERT_TRUE(loaded) << "the product catalogue " VX_BINARY_DIR "/product/vxsetup_linux.msg";
  ASSERT_STRNE(english_text(189), "");
}

}  // namespace system_test
