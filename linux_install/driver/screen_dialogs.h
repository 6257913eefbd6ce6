// The system steps' dialogs (linux_install/system/system_dialogs.h) on the
// screen's dialogs of ui/: each asks or shows as the screen does, or answers
// by itself without the screen.
#pragma once

#include "linux_install/system/system_dialogs.h"

class ScreenSystemDialogs final : public SystemDialogs {
 public:
  bool ask_build_module(bool manual) override;
  std::unique_ptr<BuildProgressView> open_build_progress() override;
  bool ask_delete_safe_partition() override;
  void notify(const char* text) override;
};
