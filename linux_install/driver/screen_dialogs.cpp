#include "linux_install/driver/screen_dialogs.h"

#include "resources/catalogue.h"
#include "ui/dialogs.h"
#include "ui/progress.h"

namespace {

// The build window with the estimate that turns the build's time and output
// into its percentage.
class BuildWindow final : public BuildProgressView {
 public:
  BuildWindow() : window_(::open_build_progress(message_text(Msg::kModuleBuildTitle))) {}
  ~BuildWindow() override { close_build_progress(window_); }
  BuildWindow(const BuildWindow&) = delete;
  BuildWindow& operator=(const BuildWindow&) = delete;

  void update(long elapsed_ms, const std::string& output) override {
    set_build_percent(window_, estimate_.percent(elapsed_ms, output));
  }

 private:
  BuildProgress* window_;
  BuildEstimate estimate_;
};

}  // namespace

bool ScreenSystemDialogs::ask_build_module(bool manual) {
  // Where modules are built by hand, "skip" is preselected (and is the
  // answer without the screen).
  int skip = show_dialog(message_text(Msg::kMessageTitle),
                         message_text(manual ? Msg::kModuleBuildImpossible : Msg::kNoPrecompiledModule),
                         message_text(Msg::kModuleBuildLater), nullptr, nullptr, message_text(Msg::kContinueButton),
                         message_text(Msg::kSkipButton), manual ? 1 : 0, nullptr);
  return skip == 0;
}

std::unique_ptr<BuildProgressView> ScreenSystemDialogs::open_build_progress() { return std::make_unique<BuildWindow>(); }

bool ScreenSystemDialogs::ask_delete_safe_partition() {
  // "Do not delete" is preselected on the screen; without the screen the
  // question answers with its first button, "Delete".
  return ask_question(message_text(Msg::kUninstallTitle), message_text(Msg::kDeleteSafePartitionQuestion), 0, 1) == 1;
}

void ScreenSystemDialogs::notify(const char* text) { show_message(text, message_text(Msg::kOkButton)); }
