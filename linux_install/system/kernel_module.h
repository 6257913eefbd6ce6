// The snapshot kernel module: installing it for the running kernel through
// DKMS (building it when no prebuilt module fits), the checks that a build
// can work at all, and the loaded-module queries used before an upgrade.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Installs `module` ("frzdrv" or "frzdrv26") of `version` for the running
// kernel. Returns normally on success, when the user chose to skip the build,
// and after a DKMS failure that only message 189 reports (bit 1 of
// install_result then stays clear); raises FatalError when the installation
// cannot go on.
void install_kernel_module(const std::string& module, const std::string& version);

// Runs "dkms build" for the running kernel with the build window open.
// 0: built; -1: the build was ended by a signal; otherwise its exit status.
[[nodiscard]] int build_kernel_module(const std::string& module, const std::string& version);

// Nothing when "/lib/modules/RELEASE/build" is a directory, otherwise the
// text for the user (message 434 with the path).
std::optional<std::string> check_kernel_build_tree();
// Nothing when a test module compiles against the kernel build tree,
// otherwise the text for the user.
std::optional<std::string> test_compile();

// Whether a module whose name begins with `name` is loaded; its use count
// goes to `use_count` when given.
bool module_loaded(const std::string& name, unsigned* use_count = nullptr);
// Unloads the module, first sending `signal` to the processes that hold the
// control device. True when the module is not (or no longer) loaded.
[[nodiscard]] bool unload_module(const std::string& name, int signal);

// The warning about "lvm-mod" on 2.4 kernels.
void warn_lvm_module();

// For tests: where the loaded modules are listed, and a view of the build
// window's percentages. Each default is the real system's. (The kernel
// release comes from kernel_release() of the distribution detection, which
// has its own test hook.)
struct KernelModuleTestHooks {
  std::string proc_modules = "/proc/modules";
  std::function<void(int)> build_percent;  // each percentage handed to the window
};
KernelModuleTestHooks& kernel_module_test_hooks();
