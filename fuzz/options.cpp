// The command line: the input, cut at NUL bytes, is the argument vector after
// the program name. parse_options must fill the state or end the run with
// one error line and the usage; it must never crash on what a user or a
// script types. The option parser is reached through the helper library's
// lazily bound functions, as in the program.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "linux_install/driver/options.h"
#include "payload/helper_library.h"

// popt hands each string argument out as a copy for the program to free, and
// drops the earlier copy when an option repeats (--id twice): the library's
// documented behaviour. The copy that reaches the state is freed below.
extern "C" const char* __lsan_default_suppressions() { return "leak:poptGetNextOpt\n"; }

namespace {

constexpr size_t kMaxWords = 64;

// The help options of the library print and call exit(); that would end the
// fuzzing process, so command lines that could reach them are left out. Long
// option names are matched exactly by the library, "?" is the short help.
bool may_ask_for_help(const std::string& word) {
  return word.find('?') != std::string::npos || word.find("help") != std::string::npos ||
         word.find("usage") != std::string::npos;
}

// Output of one parse, collected in memory instead of on the terminal.
class Captured {
 public:
  Captured() : out_(open_memstream(&out_bytes_, &out_size_)), err_(open_memstream(&err_bytes_, &err_size_)) {
    if (!out_ || !err_) __builtin_trap();
    // The program writes to stdout and stderr by name; libFuzzer and the
    // sanitizers keep their own handles, so their reports still show.
    std::swap(stdout, out_);
    std::swap(stderr, err_);
  }
  ~Captured() {
    finish();
    free(out_bytes_);
    free(err_bytes_);
  }
  void finish() {
    if (!out_) return;
    std::swap(stdout, out_);
    std::swap(stderr, err_);
    fclose(out_);
    fclose(err_);
    out_ = err_ = nullptr;
  }
  std::string out() const { return std::string(out_bytes_, out_size_); }
  std::string err() const { return std::string(err_bytes_, err_size_); }

 private:
  char* out_bytes_ = nullptr;
  char* err_bytes_ = nullptr;
  size_t out_size_ = 0, err_size_ = 0;
  FILE* out_;
  FILE* err_;
};

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start < input.size() && words.size() < kMaxWords;) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    words.push_back(input.substr(start, end - start));
    if (may_ask_for_help(words.back())) return 0;
    start = end + 1;
  }
  std::vector<char*> argv = {const_cast<char*>("/opt/vxsetup")};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  static const bool bound = (bind_helper_library(VX_HELPER_LIBRARY), true);
  (void)bound;

  Captured captured;
  bool ended = false;
  Options options;
  try {
    options = parse_options(static_cast<int>(argv.size() - 1), argv.data(), "vxsetup");
  } catch (const ExitError&) {
    ended = true;
  }
  captured.finish();

  if (ended) {
    // One error line naming the program, then the usage summary.
    if (!starts_with(captured.err(), "vxsetup: bad argument ") || captured.err().back() != '\n') __builtin_trap();
    if (!starts_with(captured.out(), "Usage: vxsetup")) __builtin_trap();
  } else {
    if (!captured.err().empty() || !captured.out().empty()) __builtin_trap();
    // Every id is a piece of an --id list: never empty, never holding the
    // comma that separates them.
    for (const std::string& id : options.component_ids)
      if (id.empty() || id.find(',') != std::string::npos) __builtin_trap();
  }
  return 0;
}
