#include "tests/linux_install/system/system_test_support.h"

#include "tests/support/product_catalogue.h"

namespace system_test {

void load_catalogue_for_tests() {
  bool loaded = vx_test::load_product_catalogue();
  ASSERT_TRUE(loaded) << "the product catalogue " VX_BINARY_DIR "/product/vxsetup_linux.msg";
  ASSERT_STRNE(english_text(Msg::kModuleInstallFailed), "");
}

}  // namespace system_test
