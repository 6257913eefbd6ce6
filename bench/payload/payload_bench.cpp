// Whole-run timings of the payload against unzip on the same archives:
//  1. streaming a 90 MB deflated member through open_payload_member against
//     "unzip -p ARCHIVE MEMBER";
//  2. the start of the assembled setup program ("--version": copying out
//     and loading the helper library and the libraries it needs) against
//     "unzip -p" of the members it copies out.
// Prints the medians and the ratio unzip / ours (>= 1: as fast or faster).
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "payload/helper_library.h"
#include "payload/payload.h"
#include "payload/zip_file.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a command (no shell) with standard output and error on /dev/null;
// true when its exit status is at most `worst`.
bool run_quiet(const std::vector<std::string>& args, int worst = 0) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= worst;
}

double time_command(const std::vector<std::string>& args, int rounds, int worst = 0) {
  std::vector<double> seconds;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!run_quiet(args, worst)) {
      std::fprintf(stderr, "payload_bench: %s failed\n", args[0].c_str());
      std::exit(1);
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return median(seconds);
}

// Text-like data that deflates about 4:1, like the packages' contents.
void write_member(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  uint32_t x = 12345;
  for (size_t written = 0; written < size; written += line.size()) {
    line = "/usr/lib/product/file-";
    for (int i = 0; i < 6; ++i) {
      x = x * 1103515245u + 12345u;
      line += static_cast<char>('a' + (x >> 16) % 26);
    }
    line += " " + std::to_string(written) + " 0644 root root\n";
    out << line;
  }
}

void report(const char* what, double ours, double unzip) {
  std::printf("%-44s ours %8.1f ms   unzip %8.1f ms   ratio unzip/ours %.2f\n", what, ours * 1000, unzip * 1000,
              unzip / ours);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: payload_bench MKPAYLOAD PROGRAM HELPER WORKDIR SETUP\n");
    return 1;
  }
  const std::string mkpayload = argv[1], program = argv[2], helper = argv[3], work = argv[4], setup = argv[5];
  std::system(("mkdir -p " + work).c_str());

  // 1. One 90 MB member, appended to the program (a companion archive would
  // count only in a directory no other user can change, which a build tree
  // under /tmp is not).
  const std::string big = work + "/big.bin";
  write_member(big, 90u << 20);
  std::ofstream(work + "/big.manifest") << "big.bin\t" << big << "\n";
  const std::string host = work + "/host";
  if (!run_quiet({mkpayload, "--program", program, "--manifest", work + "/big.manifest", "--out", host})) {
    std::fprintf(stderr, "payload_bench: mkpayload failed\n");
    return 1;
  }
  const int rounds = 5;
  std::vector<double> ours;
  std::vector<char> buffer(1 << 16);
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    reset_payload_for_tests(host.c_str());
    auto member = open_payload_member(u"big.bin");
    if (!member) {
      std::fprintf(stderr, "payload_bench: %s holds no member big.bin\n", host.c_str());
      return 1;
    }
    uint64_t total = 0;
    for (;;) {
      uint32_t got = 0;
      member->read(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
      if (got == 0) break;
      total += got;
    }
    if (member->in_error() || total < (90u << 20)) {
      std::fprintf(stderr, "payload_bench: reading big.bin failed\n");
      return 1;
    }
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // 1: unzip's warning about the program before the archive.
  double unzip = time_command({"unzip", "-p", host, "big.bin"}, rounds, 1);
  report("90 MB deflated member (open_payload_member)", median(ours), unzip);

  // 2. The start of the assembled setup program against unzip of the
  // members it copies out: the libraries of its list, the list, the helper.
  std::vector<std::string> copied;
  try {
    reset_payload_for_tests(setup.c_str());
    copied = payload_library_order();
  } catch (const FatalError&) {
    std::fprintf(stderr, "payload_bench: %s has no list of libraries\n", setup.c_str());
    return 1;
  }
  copied.push_back(kLibraryOrderMember);
  copied.push_back("vxsetup_linux_dynamic.dll");
  std::vector<std::string> unzip_command = {"unzip", "-p", setup};
  unzip_command.insert(unzip_command.end(), copied.begin(), copied.end());
  const int start_rounds = 11;
  double start = time_command({setup, "--version"}, start_rounds);
  // 1: unzip's warning about the program before the archive.
  double unzip_libraries = time_command(unzip_command, start_rounds, 1);
  std::printf("start-up copies out %zu members\n", copied.size());
  report("start-up: vxsetup --version", start, unzip_libraries);
  return 0;
}
