// vxreg: looks at and changes the registry through the same interface the
// setup program uses (open_root_key, create_key_path, create_value, ...), so
// what it shows and writes is exactly what the installer sees.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ustring.h"
#include "registry/reg_key.h"

using Common::Error;
using Common::RegData;

namespace {

// Printed on standard output for --help with status 0, and on standard error with status 2 when no
// command is given; the statuses it lists are the ones Failure carries and main returns.
const char kUsage[] =
    "Usage: vxreg [--force] COMMAND ARGUMENTS\n"
    "\n"
    "  vxreg list KEY                 subkeys and values of KEY\n"
    "  vxreg get KEY NAME             type, reference count and data of a value\n"
    "  vxreg set KEY NAME [--type TYPE] DATA...\n"
    "                                 create the value (or count one more reference\n"
    "                                 to it, as an installation does) and store DATA;\n"
    "                                 missing keys are created\n"
    "  vxreg delete KEY NAME          drop one reference; the value goes with the last\n"
    "  vxreg delete-key KEY           delete KEY with everything below it\n"
    "  vxreg --help                   this text\n"
    "\n"
    "KEY is a full path such as HKEY_LOCAL_MACHINE\\Software\\Norvane\\HarborSuite\n"
    "(names are compared without regard to case). TYPE is TString (default),\n"
    "TMultiString (one DATA argument per string), Tdword, Tqword (decimal) or\n"
    "TBinaryValue (hex digits, for example 0a1bff).\n"
    "\n"
    "A registry file that cannot be read as a registry document reads as empty;\n"
    "should a command store something in it, its old contents are first kept\n"
    "as FILE.damaged-TIME. vxreg names every such file on standard error and\n"
    "exits 1 unless --force is given.\n"
    "\n"
    "Exit status: 0 success, 1 registry failure, 2 wrong usage.\n";

// Thrown by usage_error with status 2 and by check with status 1, and caught only in main. A
// command therefore never returns after a failure, and main still reports write errors and damaged
// files before it exits with this status.
struct Failure {
  int status;
};

// Prints the message and a hint, then leaves the command through Failure 2.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "vxreg: %s\nTry 'vxreg --help'.\n", message.c_str());
  throw Failure{2};
}

// A success returns with nothing printed. A failure prints what was acted on, the error's
// description (or "error" when that is empty) and its code in hex, then throws Failure 1.
void check(const Error& error, const std::string& what) {
  if (!error.failed()) return;
  std::string words = error.description();
  std::fprintf(stderr, "vxreg: %s: %s (0x%X)\n", what.c_str(), words.empty() ? "error" : words.c_str(),
               error.code());
  throw Failure{1};
}

// Two lowercase digits per byte, high nibble first, so {0x0a, 0xff} gives "0aff" and an empty
// value gives empty text; cmd_set reads TBinaryValue data back in this same form.
std::string hex(const RegData::Binary& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Returns -1 for anything that is not a hex digit, so the caller can refuse the text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only ASCII digits are accepted, with no sign or spaces, up to 20 of them (UINT64_MAX has 20).
// The test before each step holds because v*10+digit <= max exactly when v <= (max-digit)/10 in
// integer division. With max UINT32_MAX and "4294967296", the last step has v 429496729 against
// (4294967295-6)/10 = 429496728, so the text is refused. "4294967295" gives a bound of 429496729
// and passes.
uint64_t parse_number(const std::string& text, uint64_t max) {
  if (text.empty() || text.size() > 20) usage_error("not a decimal number: " + text);
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') usage_error("not a decimal number: " + text);
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (max - digit) / 10) usage_error("number too large: " + text);
    v = v * 10 + digit;
  }
  return v;
}

// Splits "HKEY_...\rest" into the root id and the path below it.
void split_key(const std::string& key, uint32_t& id, std::u16string& path) {
  // Only the text before the first backslash is compared with these names, and the comparison
  // ignores case.
  static const struct {
    const char* name;
    uint32_t id;
  } roots[] = {{"HKEY_CLASSES_ROOT", Common::HKEY_CLASSES_ROOT},
               {"HKEY_CURRENT_USER", Common::HKEY_CURRENT_USER},
               {"HKEY_LOCAL_MACHINE", Common::HKEY_LOCAL_MACHINE},
               {"HKEY_USERS", Common::HKEY_USERS}};
  // Without a backslash, npos makes first the whole text and leaves path empty, so "hkey_users"
  // names the HKEY_USERS root itself.
  size_t slash = key.find('\\');
  std::string first = key.substr(0, slash);
  for (const auto& root : roots) {
    if (strcasecmp(first.c_str(), root.name) == 0) {
      id = root.id;
      // Everything after the first backslash, further backslashes included, is passed on as one
      // UTF-8-converted path; "HKEY_USERS\" also gives an empty path.
      path = slash == std::string::npos ? std::u16string() : Common::from_utf8(key.substr(slash + 1));
      return;
    }
  }
  // Reached only when no root name matched.
  usage_error("KEY must start with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS: " + key);
}

// Creates nothing. An empty path returns the root handle itself, otherwise the key below it; a
// failure in either step ends the command with status 1.
std::unique_ptr<Common::RegKey> open_existing(const std::string& key_text) {
  uint32_t id;
  std::u16string path;
  split_key(key_text, id, path);
  std::unique_ptr<Common::RegKey> root;
  check(Common::open_root_key(id, root), key_text);
  // The root itself was asked for, so there is nothing below it to open.
  if (path.empty()) return root;
  std::unique_ptr<Common::RegKey> key;
  check(root->open_key(path, key), key_text);
  return key;
}

// Renders data in the forms that set accepts: strings as UTF-8, numbers in decimal, binary as hex.
// Multistring elements are joined with separator and none comes before the first, so {"a","b"}
// with " | " gives "a | b" and an empty list gives empty text.
std::string data_text(const RegData& data, const char* separator) {
  switch (data.kind()) {
    case RegData::TString: return Common::to_utf8(std::get<RegData::TString>(data.payload));
    case RegData::TMultiString: {
      std::string out;
      const auto& list = std::get<RegData::TMultiString>(data.payload);
      for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += separator;
        out += Common::to_utf8(list[i]);
      }
      return out;
    }
    case RegData::Tdword: return std::to_string(std::get<RegData::Tdword>(data.payload));
    case RegData::Tqword: return std::to_string(std::get<RegData::Tqword>(data.payload));
    case RegData::TBinaryValue: return hex(std::get<RegData::TBinaryValue>(data.payload));
  }
  // A kind the switch does not name prints as empty text.
  return {};
}

// Writes tab-separated lines, "key NAME" for each subkey and then "value NAME TYPE REFCOUNT DATA"
// for each value. A subkey that cannot be opened makes the result 1, but the listing still goes
// on.
int cmd_list(const std::vector<std::string>& args) {
  if (args.size() != 1) usage_error("list takes KEY");
  auto key = open_existing(args[0]);
  int status = 0;
  // A null enumerator is skipped, and the listing goes on with the values.
  if (auto keys = key->subkeys()) {
    for (; keys->valid(); keys->next()) {
      std::u16string name = keys->name();
      std::unique_ptr<Common::RegKey> sub;
      // The subkey is opened only to learn whether its contents can be read; the handle is not
      // used after this.
      Error error = keys->open(sub);
      std::printf("key\t%s\n", Common::to_utf8(name).c_str());
      if (error.failed()) {
        // Listed all the same: the name is known, only its contents are not.
        std::fprintf(stderr, "vxreg: cannot open the key %s\\%s: %s (0x%X)\n", args[0].c_str(),
                     Common::to_utf8(name).c_str(), error.description().c_str(), error.code());
        status = 1;
      }
    }
  }
  if (auto values = key->values()) {
    for (; values->valid(); values->next()) {
      auto value = values->current();
      // A value the enumerator cannot hand out is left out of the listing and printed nowhere.
      if (!value) continue;
      std::u16string name;
      // An open value always knows its name. The count of one deleted
      // meanwhile stays 1; the failed read of its data below says why.
      (void)value->get_name(name);
      uint32_t refcount = 1;
      (void)value->get_refcount(refcount);
      RegData data;
      Error error = value->get(data);
      if (error.failed()) {
        // "?" stands in the type column and the reason stands in the data column, so the line
        // keeps the same five fields.
        std::printf("value\t%s\t?\t%u\t(%s)\n", Common::to_utf8(name).c_str(), refcount, error.description().c_str());
        continue;
      }
      std::printf("value\t%s\t%s\t%u\t%s\n", Common::to_utf8(name).c_str(), Common::reg_type_name(data.kind()),
                  refcount, data_text(data, " | ").c_str());
    }
  }
  return status;
}

// Prints the type and reference count on the first line, then the data; a multistring prints one
// element per line. Any failure ends the command with status 1.
int cmd_get(const std::vector<std::string>& args) {
  if (args.size() != 2) usage_error("get takes KEY NAME");
  auto key = open_existing(args[0]);
  std::unique_ptr<Common::RegValue> value;
  check(key->open_value(Common::from_utf8(args[1]), value), args[0] + " " + args[1]);
  uint32_t refcount = 1;
  check(value->get_refcount(refcount), args[1]);
  RegData data;
  check(value->get(data), args[1]);
  std::printf("%s refcount %u\n%s\n", Common::reg_type_name(data.kind()), refcount, data_text(data, "\n").c_str());
  return 0;
}

// Options are recognised anywhere after NAME until "--", and after it every argument is data, so
// "-- --type" stores the text "--type". Both "--type X" and "--type=X" work, and the last one
// given wins.
int cmd_set(const std::vector<std::string>& args) {
  if (args.size() < 2) usage_error("set takes KEY NAME [--type TYPE] DATA...");
  RegData::Kind kind = RegData::TString;
  std::vector<std::string> data_args;
  bool options = true;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--type" || a.rfind("--type=", 0) == 0)) {
      // A "--type" with nothing after it is looked up with an empty name, and if no kind matches
      // that name it is a usage error.
      std::string type = a == "--type" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(7);
      std::optional<RegData::Kind> named = Common::reg_kind_from_name(type);
      if (!named) usage_error("unknown type: " + type);
      kind = *named;
    } else {
      data_args.push_back(a);
    }
  }
  RegData data;
  // A multistring takes any number of DATA arguments, and with none it stores an empty list.
  if (kind == RegData::TMultiString) {
    RegData::MultiString list;
    for (const auto& a : data_args) list.push_back(Common::from_utf8(a));
    data = RegData::multi_string(std::move(list));
  } else {
    // Every kind other than multistring needs exactly one DATA argument.
    if (data_args.size() != 1) usage_error(std::string("one DATA argument expected for ") + Common::reg_type_name(kind));
    const std::string& text = data_args[0];
    if (kind == RegData::TString) {
      data = RegData::string(Common::from_utf8(text));
    } else if (kind == RegData::Tdword) {
      // The bound UINT32_MAX means the cast below never drops digits.
      data = RegData::dword(static_cast<uint32_t>(parse_number(text, UINT32_MAX)));
    } else if (kind == RegData::Tqword) {
      data = RegData::qword(parse_number(text, UINT64_MAX));
    } else {
      // Pairs of digits become bytes, so "0a1bff" gives {0x0a, 0x1b, 0xff}; empty text gives an
      // empty value.
      if (text.size() % 2) usage_error("binary DATA needs an even number of hex digits");
      RegData::Binary bytes;
      for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) usage_error("binary DATA must be hex digits: " + text);
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      data = RegData::binary(std::move(bytes));
    }
  }

  // Refused texts are refused before anything is made: a failed set must
  // not leave a new key or one more reference behind.
  const std::u16string name = Common::from_utf8(args[1]);
  check(Common::check_registry_text(name), args[1]);
  check(Common::check_registry_data(data), args[1]);

  uint32_t id;
  std::u16string path;
  // The key text is split again here instead of using open_existing, because set must create the
  // keys that are missing.
  split_key(args[0], id, path);
  std::unique_ptr<Common::RegKey> root;
  check(Common::open_root_key(id, root), args[0]);
  std::unique_ptr<Common::RegKey> key;
  check(Common::create_key_path(*root, path, key), args[0]);
  std::unique_ptr<Common::RegValue> value;
  check(key->create_value(name, value), args[0] + " " + args[1]);
  check(value->set(data), args[1]);
  return 0;
}

// Opens only a key that already exists; a missing key or value fails with status 1.
int cmd_delete(const std::vector<std::string>& args) {
  if (args.size() != 2) usage_error("delete takes KEY NAME");
  auto key = open_existing(args[0]);
  check(key->delete_value(Common::from_utf8(args[1])), args[0] + " " + args[1]);
  return 0;
}

// A root key is refused as wrong usage before anything is opened.
int cmd_delete_key(const std::vector<std::string>& args) {
  if (args.size() != 1) usage_error("delete-key takes KEY");
  uint32_t id;
  std::u16string path;
  split_key(args[0], id, path);
  if (path.empty()) usage_error("a root key cannot be deleted");
  std::unique_ptr<Common::RegKey> root;
  check(Common::open_root_key(id, root), args[0]);
  // The whole path is handed to the root in one call.
  check(root->delete_key(path), args[0]);
  return 0;
}

// Tells of every damaged registry file met; true when there was one.
bool report_damaged_files() {
  std::vector<Common::DamagedFileNotice> notices = Common::take_damaged_file_notices();
  for (const auto& notice : notices) {
    // A positive line marks a text document with a known error position; otherwise the binary form
    // is blamed.
    std::string where = notice.line > 0 ? " (error in line " + std::to_string(notice.line) + ", column " +
                                              std::to_string(notice.column) + ")"
                                        : " (its binary form holds what a registry file cannot keep)";
    // An empty kept_as is reported as a file that was only read; a set one is reported as
    // replaced, with its copy named.
    if (notice.kept_as.empty()) {
      std::fprintf(stderr, "vxreg: warning: the registry file %s cannot be read%s; its key reads as empty\n",
                   notice.path.c_str(), where.c_str());
    } else {
      std::fprintf(stderr,
                   "vxreg: warning: the registry file %s could not be read%s; it has been replaced, and its old "
                   "contents are kept as %s\n",
                   notice.path.c_str(), where.c_str(), notice.kept_as.c_str());
    }
  }
  return !notices.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool force = false;
  // --force counts only before the command, and it may be repeated.
  while (!args.empty() && args[0] == "--force") {
    force = true;
    args.erase(args.begin());
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // vxreg is where a person sees what happened: a damaged file reads as
  // empty and may be replaced, and every one met is named below.
  Common::set_damaged_file_policy(Common::DamagedFiles::replace_keeping_copy);
  std::string command = args[0];
  args.erase(args.begin());
  int status;
  try {
    // Every handle is released inside the command, so the files are written
    // back before the outcome of that is looked at below.
    if (command == "list") status = cmd_list(args);
    else if (command == "get") status = cmd_get(args);
    else if (command == "set") status = cmd_set(args);
    else if (command == "delete") status = cmd_delete(args);
    else if (command == "delete-key") status = cmd_delete_key(args);
    else usage_error("unknown command: " + command);
    // A failed write throws inside the try, so the catch below still reports damaged files and
    // exits 1.
    check(Common::take_registry_write_error(), "writing the registry");
  } catch (const Failure& failure) {
    // A failed command may still have written files back on its way out.
    Error write_error = Common::take_registry_write_error();
    if (write_error.failed())
      std::fprintf(stderr, "vxreg: writing the registry: %s\n", write_error.description().c_str());
    // After a failure, damaged files are named, but the status stays the command's own whatever
    // --force says.
    report_damaged_files();
    return failure.status;
  }
  // After success, a damaged file turns the status into 1 unless --force is given. With --force
  // the command's own status stands, and for list that may still be 1.
  if (report_damaged_files() && !force) {
    std::fprintf(stderr, "vxreg: a damaged registry file was met (--force accepts that)\n");
    return 1;
  }
  return status;
}
