/*
 * Loads the message catalogue for the sandbox suites and defines FakeDialogs. FakeDialogs records
 * each question before passing it to ScreenSystemDialogs: the manual flag of each build question,
 * a count of deletion questions and the notices. Every build percentage is recorded through
 * RecordingBuildView.
 */
#include "tests/linux_install/system/system_test_support.h"

#include "tests/support/product_catalogue.h"
#include "ui/progress.h"

namespace system_test {

void load_catalogue_for_tests() {
  bool loaded = vx_test::load_product_catalogue();
  ASSERT_TRUE(loaded) << "the product catalogue " VX_BINARY_DIR "/product/vxsetup_linux.msg";
  // One known message must be non-empty, since empty texts would make any contains check pass.
  ASSERT_STRNE(english_text(Msg::kModuleInstallFailed), "");
}

}  // namespace system_test

namespace system_test {

namespace {

// The run's build window, with each percentage it was given recorded by an
// estimate of the same kind.
class RecordingBuildView final : public BuildProgressView {
 public:
  RecordingBuildView(std::unique_ptr<BuildProgressView> real, std::vector<int>& percents)
      : real_(std::move(real)), percents_(percents) {}
  void update(long elapsed_ms, const std::string& output) override {
    real_->update(elapsed_ms, output);
    // Each percentage comes from a separate BuildEstimate given the same elapsed time and output,
    // not from the real view.
    percents_.push_back(estimate_.percent(elapsed_ms, output));
  }

 private:
  std::unique_ptr<BuildProgressView> real_;
  std::vector<int>& percents_;
  BuildEstimate estimate_;
};

}  // namespace

bool FakeDialogs::ask_build_module(bool manual) {
  build_questions.push_back(manual);
  return real_.ask_build_module(manual);
}

std::unique_ptr<BuildProgressView> FakeDialogs::open_build_progress() {
  // The view holds a reference to `percents`, so it must not outlive this FakeDialogs.
  return std::make_unique<RecordingBuildView>(real_.open_build_progress(), percents);
}

bool FakeDialogs::ask_delete_safe_partition() {
  ++deletion_questions;
  return real_.ask_delete_safe_partition();
}

void FakeDialogs::notify(const char* text) {
  notices.emplace_back(text);
  real_.notify(text);
}

}  // namespace system_test
