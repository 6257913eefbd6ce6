// How the system steps talk to the user: the question before a module
// build, the module build's progress, the Safe Partition question and
// notices. The driver implements it with the screen's dialogs (each of
// which answers by itself when no screen runs); this layer never depends on
// the screen, and tests answer with fakes.
#pragma once

#include <memory>
#include <string>

// The module build's progress, shown while the build runs; closed when
// destroyed.
class BuildProgressView {
 public:
  virtual ~BuildProgressView() = default;
  // The build has run for `elapsed_ms` and written `output` so far; the view
  // makes its percentage of that.
  virtual void update(long elapsed_ms, const std::string& output) = 0;
};

class SystemDialogs {
 public:
  // Whether to build the snapshot module now. `manual`: the distribution
  // builds modules by hand (the other text; "skip" preselected).
  [[nodiscard]] virtual bool ask_build_module(bool manual) = 0;
  virtual std::unique_ptr<BuildProgressView> open_build_progress() = 0;
  // Whether to delete the Safe Partition found at the start of a removal.
  [[nodiscard]] virtual bool ask_delete_safe_partition() = 0;
  // A ready text with an OK button.
  virtual void notify(const char* text) = 0;

 protected:
  ~SystemDialogs() = default;
};
