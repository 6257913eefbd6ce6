#include "linux_install/driver/startup.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/trusted_path.h"
#include "base/errors.h"
#include "base/scratch_directory.h"
#include "base/setup_log.h"
#include "linux_install/driver/options.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "payload/payload_check.h"
#include "payload/zip_file.h"

namespace {

// The program itself carries ICU and its C++ runtime (linked in), so the
// payload's members of those libraries are neither copied nor loaded. The
// helper library's own needs come first, each after the ones it needs, so
// that the loader satisfies every needed name with the copy already loaded
// and never looks for the server's copy.
constexpr const char* kHelperMember = "vxsetup_linux_dynamic.dll";
constexpr const char* kHelperFile = "libvxsetup.so";

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void adopt_trusted_home() {
  std::string note;
  std::string home = Common::trusted_home(&note);
  if (!note.empty()) log_warning("%s", note.c_str());
  // Both fail only for lack of memory; the run's own uses ask trusted_home.
  if (home.empty())
    (void)::unsetenv("HOME");
  else
    (void)::setenv("HOME", home.c_str(), 1);
}

int print_payload_check(bool from_payload) {
  Common::zip_file* archive = from_payload ? payload_archive() : nullptr;
  if (!archive) {
    std::printf("No payload to check: this program carries none.\n");
    std::fflush(stdout);
    return 1;
  }
  std::vector<MemberCheck> checks = check_archive(*archive);
  size_t damaged = 0;
  for (const MemberCheck& check : checks) {
    if (check.problem.empty()) {
      std::printf("%s: OK\n", check.name.c_str());
    } else {
      std::printf("%s: damaged: %s\n", check.name.c_str(), check.problem.c_str());
      ++damaged;
    }
  }
  if (damaged == 0)
    std::printf("The payload is intact (%zu members).\n", checks.size());
  else
    std::printf("The payload is damaged (%zu of %zu members).\n", damaged, checks.size());
  std::fflush(stdout);
  return damaged == 0 ? 0 : 1;
}

std::optional<int> setup_start(SetupState& state, int argc, char** argv) {
  // The file that runs, held from the start: its name may be given to
  // another file while the run goes on (in a directory others may write to),
  // and what is copied as the uninstaller must be this program.
  state.program_image.reset(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  {
    auto probe = open_resource_hook("install.xml");
    state.from_payload = probe != nullptr;
  }
  // A payload whose member names could reach outside the directories they
  // are extracted to is not used at all, not even for --version.
  if (const std::string& refusal = payload_refusal(); !refusal.empty()) {
    raise_fatal("%s", refusal.c_str());
  }
  // Copies that killed runs left behind go before new ones are made.
  remove_stale_scratch_directories();
  if (state.from_payload) {
    // Each copy stays loaded for the process's life; its path is not needed.
    for (const std::string& name : payload_library_order()) (void)extract_and_load(name.c_str(), name.c_str());
    state.helper_library_path = extract_and_load(kHelperMember, kHelperFile);
  } else {
    std::string directory =
        "/usr/lib/" + resource_text("brand_name") + "/" + resource_text("product_short_name") + "/uninstall";
    state.helper_library_path = directory + "/" + kHelperFile;
    // The installed copy loads its libraries from its own directory under
    // the rule its resources follow: only files no other user could have
    // put there or changed. The helper library's own needs go first, by
    // path, so that no library of the server's is taken for them.
    if (std::string problem = Common::trust_problem(state.helper_library_path, false); !problem.empty()) {
      raise_fatal("Cannot load the library %s: %s", state.helper_library_path.c_str(), problem.c_str());
    }
    for (const std::string& name : installed_library_order(directory)) load_installed_library(directory + "/" + name);
  }
  bind_helper_library(state.helper_library_path);

  const char* first_argument = argc > 0 ? argv[0] : nullptr;
  // The file that runs, as the kernel names it: it is copied as the
  // uninstaller, and argv[0] may name any file (a relative one in the
  // working directory of whoever started the program).
  state.program_path = program_path();
  state.program_name = base_name(first_argument ? first_argument : state.program_path);

  state.options = parse_options(argc, argv, state.program_name);
  state.no_rpm = state.options.no_rpm;
  if (state.options.show_version) {
    std::printf("%i.%i.%i\n", SetupState::version_major, SetupState::version_minor, SetupState::version_build);
    std::fflush(stdout);
    return 0;
  }
  if (state.options.check_payload) return print_payload_check(state.from_payload);
  return std::nullopt;
}
