// The snapshot kernel module: installing it for the running kernel through
// DKMS (building it when no prebuilt module fits), the checks that a build
// can work at all, and the loaded-module queries used before an upgrade.
#pragma once

#include <optional>
#include <string>

#include "linux_install/system/distribution.h"
#include "linux_install/system/install_result.h"
#include "linux_install/system/system_dialogs.h"

// Installs `module` ("frzdrv" or "frzdrv26") of `version` for the running
// kernel. Returns InstallStep::module_built when it is installed; nothing
// when the user chose to skip the build and after a DKMS failure that only
// message 189 reports; raises FatalError when the installation cannot go on.
[[nodiscard]] InstallResult install_kernel_module(const std::string& module, const std::string& version,
                                                  SystemFacts& facts, SystemDialogs& dialogs);

// Runs "dkms build" for the running kernel with the build window open.
// 0: built; -1: the build was ended by a signal; otherwise its exit status.
[[nodiscard]] int build_kernel_module(const std::string& module, const std::string& version, SystemFacts& facts,
                                      SystemDialogs& dialogs);

// Nothing when "/lib/modules/RELEASE/build" is a directory, otherwise the
// text for the user (message 434 with the path).
std::optional<std::string> check_kernel_build_tree(const SystemFacts& facts);
// Nothing when a test module compiles against the kernel build tree,
// otherwise the text for the user.
std::optional<std::string> test_compile(const SystemFacts& facts);

// The use count of a loaded module whose name begins with `name`; nothing
// when none is loaded.
std::optional<unsigned> loaded_module_users(const SystemFacts& facts, const std::string& name);
// Unloads the module, first sending `signal` to the processes that hold the
// control device. True when the module is not (or no longer) loaded.
[[nodiscard]] bool unload_module(const SystemFacts& facts, const std::string& name, int signal);

// The warning about "lvm-mod" on 2.4 kernels.
void warn_lvm_module(const SystemFacts& facts, SystemDialogs& dialogs);
