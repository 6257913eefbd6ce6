// A registry file with arbitrary contents: registry files are edited by
// hand and survive crashes, so whatever lies in one must load without harm.
// The input becomes the file of HKEY_CURRENT_USER\Fuzz; its keys and values
// are walked and read, a value is set and the file written back, and the
// file read again must give the value that was set (or, for a text that no
// registry file can hold, setting it must be refused and the file left as it
// was). A file that is no registry document reads as empty, as vxreg has it,
// and is replaced by the write.
//
// HKEY_CURRENT_USER is the one mount outside /etc, and it follows $HOME,
// which the mount table reads once: HOME is pointed at a private directory
// before the registry is first used, and no other root key is ever opened.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "registry/reg_key.h"
#include "registry/reg_storage.h"
#include "scratch_dir.h"

namespace {

using Common::RegData;
using Common::RegKey;
using Common::RegValue;

// A file may nest keys deeply and hold many entries; reading a bounded part
// shows the same faults at a fraction of the time per input.
constexpr int kMaxDepth = 8;
constexpr int kMaxEntries = 256;

std::string& home() {
  static std::string path;
  return path;
}

bool init() {
  // The current user's registry lives in HOME only when HOME passes the
  // ownership rule; a directory under /tmp or /dev/shm does not.
  const char* base = fuzz_scratch::private_memory_base();
  if (base == nullptr) {
    std::fprintf(stderr, "fuzz_registry_file: needs /run (as root) or XDG_RUNTIME_DIR for its home directory\n");
    std::abort();
  }
  home() = fuzz_scratch::directory("registry_file", base);
  if (setenv("HOME", home().c_str(), 1) != 0) __builtin_trap();
  if (Common::Registry::current_user_directory() != home()) {
    std::fprintf(stderr, "fuzz_registry_file: the registry does not take %s as the home directory\n", home().c_str());
    std::abort();
  }
  Common::set_damaged_file_policy(Common::DamagedFiles::replace_keeping_copy);
  return true;
}

// Lock files and damaged copies of the previous input go, so that every
// input meets the same directory.
void empty_home() {
  DIR* dir = opendir(home().c_str());
  if (!dir) __builtin_trap();
  while (struct dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name != "." && name != "..") unlink((home() + "/" + name).c_str());
  }
  closedir(dir);
}

void walk(RegKey& key, int depth, int& budget) {
  std::u16string name;
  (void)key.get_name(name);
  for (auto it = key.values(); it && it->valid() && budget > 0; it->next(), --budget) {
    if (auto value = it->current()) {
      RegData data;
      uint32_t count = 0;
      (void)value->get(data);
      (void)value->get_name(name);
      (void)value->get_refcount(count);
    }
  }
  if (depth >= kMaxDepth) return;
  for (auto it = key.subkeys(); it && it->valid() && budget > 0; it->next(), --budget) {
    if (auto sub = it->current()) walk(*sub, depth + 1, budget);
  }
}

// The value to set, made from the input's first bytes so that every kind
// and odd texts get written. Texts are made so that the stored text gives
// them back: no quotation marks (a quoted text reads as what lies between
// the quotes), no LF inside a string of a list (LF separates them) and no
// list of one empty string (stored as the same empty text as the empty
// list). Code units that no XML text can carry are made on purpose.
RegData data_from(const uint8_t* data, size_t size) {
  size_t n = size > 64 ? 64 : size;
  auto unit = [&](size_t i) -> char16_t {
    char16_t c = static_cast<char16_t>(data[i] | (i + 1 < n ? data[i + 1] << 8 : 0));
    return c == u'"' ? u'x' : c;
  };
  switch (n ? data[0] % 5 : 0) {
    case RegData::TString: {
      std::u16string s;
      for (size_t i = 1; i < n; i += 2) s += unit(i);
      return RegData::string(s);
    }
    case RegData::TMultiString: {
      RegData::MultiString list(1);
      for (size_t i = 1; i < n; i += 2) {
        char16_t c = unit(i);
        if (c == u'\n')
          list.emplace_back();
        else
          list.back() += c;
      }
      if (list.size() == 1 && list[0].empty()) list.clear();
      return RegData::multi_string(list);
    }
    case RegData::Tdword: {
      uint32_t v = 0;
      for (size_t i = 1; i < n && i < 5; ++i) v = v << 8 | data[i];
      return RegData::dword(v);
    }
    case RegData::Tqword: {
      uint64_t v = 0;
      for (size_t i = 1; i < n && i < 9; ++i) v = v << 8 | data[i];
      return RegData::qword(v);
    }
    default:
      return RegData::binary(RegData::Binary(data + (n ? 1 : 0), data + n));
  }
}

// What an XML file can carry: characters beyond U+FFFF (a high surrogate
// followed by a low one) but no lone surrogate, no U+FFFE or U+FFFF and no
// control character other than TAB, LF and CR. Written here on its own, so
// that the registry's check is held against it.
bool file_can_hold(const RegData& data) {
  auto text_ok = [](const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
      char16_t c = s[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) return false;
      if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
    }
    return true;
  };
  if (data.kind() == RegData::TString) return text_ok(std::get<RegData::TString>(data.payload));
  if (data.kind() == RegData::TMultiString) {
    for (const auto& s : std::get<RegData::TMultiString>(data.payload))
      if (!text_ok(s)) return false;
  }
  return true;
}

std::string read_bytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

std::unique_ptr<RegKey> open_fuzz_key() {
  std::unique_ptr<RegKey> root, key;
  if (Common::open_root_key(Common::HKEY_CURRENT_USER, root).failed()) __builtin_trap();
  // The file is there, so its key is, whatever the file holds.
  if (root->open_key(u"Fuzz", key).failed()) __builtin_trap();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = init();
  (void)ready;
  empty_home();
  const std::string file = home() + "/.hkcu_Fuzz.config";
  if (FILE* f = std::fopen(file.c_str(), "we")) {
    if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
  } else {
    __builtin_trap();
  }

  const RegData set = data_from(data, size);
  const bool can_hold = file_can_hold(set);
  if (Common::check_registry_data(set).failed() == can_hold) __builtin_trap();
  {
    std::unique_ptr<RegKey> key = open_fuzz_key();
    int budget = kMaxEntries;
    walk(*key, 0, budget);
    std::unique_ptr<RegValue> value;
    if (can_hold) {
      // The value may exist in the file already, with any type and text.
      if (key->create_value(u"FuzzValue", value).failed() || value->set(set).failed()) __builtin_trap();
    } else if (!key->open_value(u"FuzzValue", value).failed()) {
      // Refused before anything changes.
      if (value->set(set).code() != Common::FE_INVALID_ARGUMENT) __builtin_trap();
    }
  }
  (void)Common::take_damaged_file_notices();  // nobody to tell here
  // Releasing the last handle wrote the file (if anything changed); in a
  // private directory that does not fail. A refused value changed nothing.
  if (Common::take_registry_write_error().failed()) __builtin_trap();
  if (!can_hold) {
    if (read_bytes(file) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
    return 0;
  }

  std::unique_ptr<RegKey> key = open_fuzz_key();
  std::unique_ptr<RegValue> value;
  RegData got;
  if (key->open_value(u"fuzzvalue", value).failed() || value->get(got).failed() || !(got == set)) __builtin_trap();
  return 0;
}
