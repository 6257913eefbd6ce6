// vxmsg: compiles the readable source of a message catalogue into the
// binary ".msg" file, dumps a ".msg" file back in the same form, and makes
// the header of the program's named message ids.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resources/catalogue_file.h"

namespace {

// Printed to stdout for --help or -h, and to stderr for an unknown or missing command.
const char kUsage[] =
    "usage: vxmsg compile [--count N] SOURCE OUTPUT.msg\n"
    "       vxmsg dump FILE.msg [N...]\n"
    "       vxmsg names SOURCE NAMES OUTPUT.h\n"
    "\n"
    "compile  reads a catalogue source (one line per message, in number order:\n"
    "         \"N<TAB>utf16<TAB>text\" or \"N<TAB>8bit<TAB>text\"; escapes \\\\ \\n \\t \\r,\n"
    "         \\uXXXX in utf16 texts, \\xHH in 8bit texts; \"#\" starts a comment line)\n"
    "         and writes the binary catalogue. --count N fails unless the source\n"
    "         holds exactly N messages.\n"
    "dump     prints every message (or the numbers given) of a binary catalogue\n"
    "         in the source form; its output compiles back to the same file.\n"
    "names    reads a names file (\"N<TAB>Name\" per line, \"#\" comments) and writes\n"
    "         the header of `enum class Msg`, one enumerator per name. Refuses a\n"
    "         name or a number given twice and a number SOURCE does not have.\n";

// Reads the whole file as raw bytes. bad() catches a read failure after a successful open, and in
// that case `bytes` is left unchanged.
bool read_file(const char* path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    error = std::string("cannot read ") + path;
    return false;
  }
  bytes = buffer.str();
  return true;
}

bool write_file(const std::string& path, const std::string& bytes, std::string& error) {
  // Written beside the target and renamed into place, so that a failed run
  // never leaves a half-written catalogue behind.
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot create " + temporary + ": " + std::strerror(errno);
      return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    // Flushing first makes a buffered write failure show in the stream state before the temporary
    // file is removed.
    if (!out) {
      error = "cannot write " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  // On POSIX, rename replaces an existing target in a single step.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "vxmsg: %s\n", message.c_str());
  return 1;
}

// argv starts after the word "compile". --count is recognised only as the first argument: for
// "--count 3 a.txt a.msg", i becomes 2 and exactly two paths remain.
int compile(int argc, char** argv) {
  long expected = -1;
  int i = 0;
  if (i < argc && std::strcmp(argv[i], "--count") == 0) {
    if (i + 1 >= argc) return fail("--count needs a number");
    char* end = nullptr;
    expected = std::strtol(argv[i + 1], &end, 10);
    // Rejects an empty count, trailing characters ("12x" leaves end at 'x') and negative values.
    if (*argv[i + 1] == 0 || *end != 0 || expected < 0) return fail(std::string("bad count \"") + argv[i + 1] + "\"");
    i += 2;
  }
  if (argc - i != 2) return fail("compile needs SOURCE and OUTPUT (see --help)");
  const char* source_path = argv[i];
  const char* output_path = argv[i + 1];
  std::string source;
  std::string error;
  if (!read_file(source_path, source, error)) return fail(error);
  auto parsed = parse_catalogue_source(source);
  if (!parsed.value) return fail(std::string(source_path) + ": " + parsed.error);
  const std::vector<CatalogueEntry>& entries = *parsed.value;
  // Runs before the image is built, so a count mismatch writes nothing.
  if (expected >= 0 && entries.size() != static_cast<size_t>(expected))
    return fail(std::string(source_path) + ": " + std::to_string(entries.size()) + " messages, " +
                std::to_string(expected) + " expected");
  auto image = build_catalogue_image(entries);
  if (!image.value) return fail(std::string(source_path) + ": " + image.error);
  if (!write_file(output_path, *image.value, error)) return fail(error);
  return 0;
}

int dump(int argc, char** argv) {
  if (argc < 1) return fail("dump needs FILE (see --help)");
  std::string image;
  std::string error;
  if (!read_file(argv[0], image, error)) return fail(error);
  auto read = read_catalogue_image(image);
  if (!read.value) return fail(std::string(argv[0]) + ": " + read.error);
  const std::vector<CatalogueEntry>& entries = *read.value;
  std::vector<size_t> wanted;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    errno = 0;
    // errno is reset so that an overflow shows as ERANGE. "-1" wraps to a huge value under strtoul
    // and then fails the range check. Every number is checked before anything is printed.
    unsigned long n = std::strtoul(argv[i], &end, 10);
    if (*argv[i] == 0 || *end != 0 || errno != 0 || n >= entries.size())
      return fail(std::string("no message \"") + argv[i] + "\" (the file holds " + std::to_string(entries.size()) +
                  ")");
    wanted.push_back(n);
  }
  // The whole output is built first and written once, so a bad number never leaves partial output.
  std::string out;
  if (wanted.empty()) {
    for (size_t n = 0; n < entries.size(); ++n) out += format_catalogue_line(n, entries[n]) + "\n";
  } else {
    // Messages are printed in the order given, and a number given twice is printed twice.
    for (size_t n : wanted) out += format_catalogue_line(n, entries[n]) + "\n";
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return fail("cannot write the output");
  return 0;
}

// "a/b/c.txt" gives "c.txt"; a path with no slash comes back whole.
std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int names(int argc, char** argv) {
  if (argc != 3) return fail("names needs SOURCE, NAMES and OUTPUT (see --help)");
  std::string source;
  std::string names_text;
  std::string error;
  if (!read_file(argv[0], source, error) || !read_file(argv[1], names_text, error)) return fail(error);
  // The source is parsed only for its message count, which limits the numbers the names file may
  // use.
  CatalogueResult<std::vector<CatalogueEntry>> parsed = parse_catalogue_source(source);
  if (!parsed.value) return fail(std::string(argv[0]) + ": " + parsed.error);
  const std::vector<CatalogueEntry>& entries = *parsed.value;
  // Only the files' names go into the header: it stays the same whichever
  // tree it is built in.
  std::string origin = base_name(argv[0]) + " and " + base_name(argv[1]);
  CatalogueResult<std::string> made = build_message_names_header(names_text, entries.size(), origin);
  if (!made.value) return fail(std::string(argv[1]) + ": " + made.error);
  const std::string& header = *made.value;
  // An unchanged header is left alone, so that a changed text in the
  // catalogue does not recompile everything that names a message.
  std::string current;
  std::string ignored;
  // If the header does not exist yet, or cannot be read, it is simply written.
  if (read_file(argv[2], current, ignored) && current == header) return 0;
  if (!write_file(argv[2], header, error)) return fail(error);
  return 0;
}

}  // namespace

// Each command gets argv shifted past the program name and the command word.
int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "compile") == 0) return compile(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "dump") == 0) return dump(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "names") == 0) return names(argc - 2, argv + 2);
  std::fputs(kUsage, stderr);
  return 1;
}
