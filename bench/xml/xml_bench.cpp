// xml_bench [MEGABYTES]: generates a text XML document of about MEGABYTES
// (default 20) in a temporary directory, then times:
//   - read_xml_document on the text file, and the destruction of the tree
//     (best of two rounds of ten),
//   - "xmllint --noout" on the same file (whole process, best of five; it
//     builds and frees its tree too, so it is compared with our read plus
//     destruction),
//   - read_xml_document on the binary form of the same document (best of
//     two rounds of ten, taken in turn with the text rounds; compared with
//     the text read, both without the destruction),
//   - the binary decoder alone, handing its events to a consumer that builds
//     nothing, which shows how much of the binary read is the tree,
//   - both reads once more, each in a fresh process of its own (best of
//     ten): the memory of the tree then has to come from the kernel, as it
//     does when a program reads a document once.
// Prints throughput and the ratios. Build with optimisation
// (CMAKE_BUILD_TYPE=Release) before trusting the figures.
//
// xml_bench --read-once FILE: reads FILE and prints the milliseconds taken
// (the fresh-process runs).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/binary_xml.h"
#include "common/xml_element.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class StdioIn : public Common::i_file {
 public:
  explicit StdioIn(std::FILE* f) : f_(f) {}
  void read(void* buffer, uint32_t n, uint32_t& count) override {
    count = static_cast<uint32_t>(std::fread(buffer, 1, n, f_));
  }

 private:
  std::FILE* f_;
};

class StdioOut : public Common::o_file {
 public:
  explicit StdioOut(std::FILE* f) : f_(f) {}
  void write(const void* buffer, uint32_t n, uint32_t& count) override {
    count = static_cast<uint32_t>(std::fwrite(buffer, 1, n, f_));
  }
  bool flush() override { return std::fflush(f_) == 0 && !in_error(); }

 private:
  std::FILE* f_;
};

// A document shaped like the program's own: registry keys with typed values,
// resource strings, packages with attributes, indented with tabs, with some
// references, non-ASCII text, comments and CDATA.
std::string generate(size_t target) {
  std::string doc = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry version=\"2\">\r\n";
  unsigned n = 0;
  while (doc.size() < target) {
    std::string i = std::to_string(n++);
    doc += "\t<key name=\"Software\\Norvane\\Product" + i + "\" owner=\"setup\">\r\n";
    doc += "\t\t<value name=\"InstallPath\" type=\"TString\">/usr/lib/norvane/product" + i + "/bin</value>\r\n";
    doc += "\t\t<value name=\"Count\" type=\"Tdword\">" + std::to_string(n * 7919u) + "</value>\r\n";
    doc += "\t\t<value name=\"Description\" type=\"TString\">\r\n\t\t\tBackup &amp; restore for "
           "server volumes &lt;" + i + "&gt; \xE2\x80\x93 sch\xC3\xA9ma v&#50;\r\n\t\t</value>\r\n";
    doc += "\t\t<value name=\"Blob\" type=\"TBinaryValue\">AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</value>\r\n";
    doc += "\t\t<!-- generated entry " + i + " -->\r\n";
    doc += "\t\t<string name=\"MSG_" + i + "\">The installation of component " + i +
           " finished; see the log file for details.</string>\r\n";
    doc += "\t\t<package name=\"norvane-agent-" + i + "\" version=\"10.0.11345\" arch=\"i386\" />\r\n";
    if (n % 16 == 0) doc += "\t\t<script><![CDATA[if [ -x /etc/init.d/x ]; then\r\n  echo ok\r\nfi]]></script>\r\n";
    doc += "\t</key>\r\n";
  }
  doc += "</registry>\r\n";
  return doc;
}

bool write_file(const std::string& path, const std::string& bytes) {
  FilePtr f(std::fopen(path.c_str(), "wb"));
  return f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}

struct ReadTime {
  double read = -1;   // opening and reading the file into a tree
  double total = -1;  // the same and destroying the tree
};

ReadTime time_reader(const std::string& path, size_t* elements) {
  ReadTime t;
  auto start = Clock::now();
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return t;
  StdioIn in(f.get());
  auto [root, ok, line, column] = Common::read_xml_document(in);
  if (!ok) {
    std::fprintf(stderr, "read failed at %d:%d\n", line, column);
    return t;
  }
  t.read = std::chrono::duration<double>(Clock::now() - start).count();
  if (elements) *elements = root->child_count();
  root.reset();
  t.total = std::chrono::duration<double>(Clock::now() - start).count();
  return t;
}

ReadTime best_reads(int runs, const std::string& path, size_t* elements) {
  ReadTime best;
  for (int i = 0; i < runs; ++i) {
    ReadTime t = time_reader(path, elements);
    if (t.total < 0) return t;
    if (best.read < 0 || t.read < best.read) best.read = t.read;
    if (best.total < 0 || t.total < best.total) best.total = t.total;
  }
  return best;
}

ReadTime better(ReadTime a, ReadTime b) {
  if (b.read >= 0 && (a.read < 0 || b.read < a.read)) a.read = b.read;
  if (b.total >= 0 && (a.total < 0 || b.total < a.total)) a.total = b.total;
  return a;
}

double time_xmllint(const std::string& path) {
  std::vector<char*> argv = {const_cast<char*>("xmllint"), const_cast<char*>("--noout"),
                             const_cast<char*>(path.c_str()), nullptr};
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts what it is handed and keeps nothing.
class CountingConsumer : public xml_reader_interface {
 public:
  void start_element(const std::string&) override { ++elements; }
  void attribute(const std::string&, std::u16string_view value) override { units += value.size(); }
  void text(std::u16string_view value) override { units += value.size(); }
  size_t elements = 0;
  size_t units = 0;
};

double time_decoding(const std::string& path) {
  auto start = Clock::now();
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return -1;
  char magic[4];
  if (std::fread(magic, 1, 4, f.get()) != 4) return -1;
  StdioIn in(f.get());
  CountingConsumer consumer;
  if (!read_binary_xml(consumer, in) || consumer.elements == 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The read alone in a fresh process: this program again with --read-once.
double time_fresh_read(const std::string& path) {
  char self[] = "/proc/self/exe";
  std::vector<char*> argv = {self, const_cast<char*>("--read-once"), const_cast<char*>(path.c_str()), nullptr};
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid;
  int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  char chunk[64];
  ssize_t n;
  while (spawned == 0 && (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  close(pipe_fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(out.c_str(), nullptr) / 1000;
}

template <typename F>
double best_of(int runs, F f) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    double t = f();
    if (t < 0) return -1;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read-once") == 0) {
    ReadTime t = time_reader(argv[2], nullptr);
    if (t.read < 0) return 1;
    std::printf("%.3f\n", t.read * 1000);
    return 0;
  }
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  if (megabytes == 0) megabytes = 20;
  char dir_template[] = "/tmp/xml_bench.XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_template;
  std::string text_path = dir + "/doc.xml";
  std::string binary_path = dir + "/doc.bxml";
  int status = 1;
  do {
    std::string doc = generate(megabytes << 20);
    if (!write_file(text_path, doc)) break;
    {
      FilePtr in_file(std::fopen(text_path.c_str(), "rb"));
      StdioIn in(in_file.get());
      auto [root, ok, line, column] = Common::read_xml_document(in);
      if (!ok) break;
      FilePtr out_file(std::fopen(binary_path.c_str(), "wb"));
      StdioOut out(out_file.get());
      if (!Common::write_xml_document(root.get(), out, Common::XML_BINARY)) break;
    }
    size_t text_size = doc.size();
    FilePtr b(std::fopen(binary_path.c_str(), "rb"));
    std::fseek(b.get(), 0, SEEK_END);
    long binary_size = std::ftell(b.get());
    b.reset();

    size_t elements = 0;
    // Two rounds of each read, so that a stretch of a busy machine does not
    // decide a whole series.
    ReadTime text = best_reads(10, text_path, &elements);
    ReadTime binary = best_reads(10, binary_path, nullptr);
    text = better(text, best_reads(10, text_path, nullptr));
    binary = better(binary, best_reads(10, binary_path, nullptr));
    double lint = best_of(5, [&] { return time_xmllint(text_path); });
    double decoding = best_of(10, [&] { return time_decoding(binary_path); });
    double fresh_text = best_of(10, [&] { return time_fresh_read(text_path); });
    double fresh_binary = best_of(10, [&] { return time_fresh_read(binary_path); });
    if (text.total < 0 || binary.total < 0 || fresh_text < 0 || fresh_binary < 0) break;
    double mb = static_cast<double>(text_size) / (1 << 20);
    std::printf("document: %.1f MB text (%zu keys), %.1f MB binary\n", mb, elements,
                static_cast<double>(binary_size) / (1 << 20));
    std::printf("text read:                 %8.1f ms  %7.1f MB/s\n", text.read * 1000, mb / text.read);
    std::printf("text read + destruction:   %8.1f ms  %7.1f MB/s\n", text.total * 1000, mb / text.total);
    if (lint > 0) {
      std::printf("xmllint --noout:           %8.1f ms  %7.1f MB/s\n", lint * 1000, mb / lint);
    } else {
      std::printf("xmllint --noout: not available\n");
    }
    std::printf("binary read:               %8.1f ms\n", binary.read * 1000);
    std::printf("binary read + destruction: %8.1f ms\n", binary.total * 1000);
    if (decoding > 0) std::printf("binary decoding, no tree:  %8.1f ms\n", decoding * 1000);
    std::printf("text read, fresh process:  %8.1f ms\n", fresh_text * 1000);
    std::printf("binary read, fresh process:%8.1f ms\n", fresh_binary * 1000);
    if (lint > 0) std::printf("text reader vs xmllint:    %.2fx as fast (goal >= 1)\n", lint / text.total);
    std::printf("binary vs text read:       %.2fx as fast (goal >= 3)\n", text.read / binary.read);
    std::printf("the same, fresh processes: %.2fx as fast\n", fresh_text / fresh_binary);
    status = 0;
  } while (false);
  std::remove(text_path.c_str());
  std::remove(binary_path.c_str());
  rmdir(dir.c_str());
  if (status != 0) std::fprintf(stderr, "xml_bench: failed\n");
  return status;
}
