// vxxml [--indent] [--bom] [--no-declaration] [--binary] INPUT [OUTPUT]
//
// Reads INPUT (text or binary XML; "-" is standard input) with the
// program's document reader and writes it with exactly the given layout
// flags to OUTPUT, or to standard output without one. A regular OUTPUT is
// written to a temporary file beside it and renamed into place only when
// everything was written, so a failed run leaves an existing OUTPUT as it
// was; anything else (a device, a pipe, a symbolic link) is written in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_element.h"
#include "stdio_file.h"

namespace {

// Printed on standard output for --help. After an unknown option or a wrong count of files it goes
// to standard error, and the exit status is 1.
const char kUsage[] =
    "Usage: vxxml [--indent] [--bom] [--no-declaration] [--binary] INPUT [OUTPUT]\n"
    "Reads an XML document (text or binary; INPUT \"-\" is standard input) and\n"
    "writes it to OUTPUT (standard output when omitted) in the chosen layout.\n"
    "\n"
    "  --indent          indent with tabs, one element per line\n"
    "  --bom             start with the UTF-8 byte-order mark\n"
    "  --no-declaration  leave out the XML declaration\n"
    "  --binary          write the binary form (all other flags are ignored)\n"
    "  --help            show this text\n";

// The result of fclose is ignored here; the paths that need it call fclose themselves on a pointer
// taken with release().
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

int fail(const std::string& message) {
  std::fprintf(stderr, "vxxml: %s\n", message.c_str());
  return 1;
}

std::string error_text(const Common::file_object& file) { return file.error().description(); }

// "-" reads standard input, which is never closed; any other name is opened and closed by owned.
// On failure the message is already printed when this returns false.
bool read_document(const std::string& input, std::unique_ptr<Common::XmlElement>& root) {
  FilePtr owned;
  std::FILE* in = stdin;
  if (input != "-") {
    owned.reset(std::fopen(input.c_str(), "rb"));
    if (!owned) {
      fail("cannot open " + input + ": " + std::strerror(errno));
      return false;
    }
    in = owned.get();
  }
  vxxml::StdioInFile stream(in);
  // The reader returns the element together with a success flag and the position of an error.
  auto [read, ok, line, column] = Common::read_xml_document(stream);
  root = std::move(read);
  if (!ok) {
    // A stream failure is reported before the position. The position is printed on every failed
    // read.
    if (stream.in_error()) fail("cannot read " + input + ": " + error_text(stream));
    std::fprintf(stderr, "error in line %d, column %d\n", line, column);
    return false;
  }
  return true;
}

bool write_to(std::FILE* out, const Common::XmlElement& root, unsigned flags, const std::string& what) {
  vxxml::StdioOutFile stream(out);
  if (!Common::write_xml_document(&root, stream, flags)) {
    fail("cannot write " + what + ": " + error_text(stream));
    return false;
  }
  return true;
}

// An empty output stands for standard output, since main turns "-" into empty.
bool write_document(const Common::XmlElement& root, unsigned flags, const std::string& output) {
  if (output.empty()) return write_to(stdout, root, flags, "standard output");
  struct stat st;
  // lstat does not follow links, so a symbolic link, device or pipe is written through in place.
  // An output that does not exist yet fails lstat and takes the temporary-file path.
  if (lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    FilePtr out(std::fopen(output.c_str(), "wb"));
    if (!out) {
      fail("cannot open " + output + ": " + std::strerror(errno));
      return false;
    }
    if (!write_to(out.get(), root, flags, output)) return false;
    // Closed through release() so that FileCloser does not close it again; the result of fclose
    // catches buffered data that could not be written.
    if (std::fclose(out.release()) != 0) {
      fail("cannot write " + output + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }
  // The temporary file is in the same directory, so the rename below does not have to cross file
  // systems.
  std::string temporary = output + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    fail("cannot create a file beside " + output + ": " + std::strerror(errno));
    return false;
  }
  // mkstemp replaced the six Xs in the buffer, and this is the name to rename or remove.
  temporary = name.data();
  // mkstemp makes the file private; the result gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FilePtr out(fdopen(fd, "wb"));
  if (!out) {
    close(fd);
    unlink(temporary.c_str());
    fail("cannot write " + output + ": " + std::strerror(errno));
    return false;
  }
  vxxml::StdioOutFile stream(out.get());
  bool ok = Common::write_xml_document(&root, stream, flags);
  // Closed only after a good write; a close failure is stored in stream, so the one message below
  // covers both failures.
  if (ok && std::fclose(out.release()) != 0) {
    stream.set_error(Common::Error::from_errno(errno, Common::FE_WRITE));
    ok = false;
  }
  if (ok && std::rename(temporary.c_str(), output.c_str()) != 0) {
    int err = errno;
    unlink(temporary.c_str());
    fail("cannot rename " + temporary + " to " + output + ": " + std::strerror(err));
    return false;
  }
  // reset closes the file when a failed write left it open, and only then is the temporary file
  // removed.
  if (!ok) {
    out.reset();
    unlink(temporary.c_str());
    fail("cannot write " + output + ": " + error_text(stream));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned flags = 0;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is a file name, not an option, because the test needs at least two characters.
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (arg == "--indent") {
        flags |= Common::XML_INDENT;
      } else if (arg == "--bom") {
        flags |= Common::XML_BOM;
      } else if (arg == "--no-declaration") {
        flags |= Common::XML_NO_DECLARATION;
      } else if (arg == "--binary") {
        flags |= Common::XML_BINARY;
      } else if (arg == "--") {
        options_done = true;
      } else {
        std::fprintf(stderr, "vxxml: unknown option %s\n%s", arg.c_str(), kUsage);
        return 1;
      }
      continue;
    }
    files.push_back(arg);
  }
  // INPUT and at most one OUTPUT.
  if (files.empty() || files.size() > 2) {
    std::fprintf(stderr, "vxxml: %s\n%s", files.empty() ? "no INPUT given" : "too many arguments", kUsage);
    return 1;
  }
  std::string output = files.size() == 2 ? files[1] : std::string();
  if (output == "-") output.clear();

  std::unique_ptr<Common::XmlElement> root;
  if (!read_document(files[0], root)) return 1;
  if (!write_document(*root, flags, output)) return 1;
  return 0;
}
