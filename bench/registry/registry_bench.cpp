// Filling one key with ten thousand values under one release (one file
// write), against writing the same document once with the XML writer.
//
// The key lives under HKEY_CURRENT_USER in a temporary HOME, so the benchmark
// needs no root and touches nothing of the machine's registry.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/memory_file.h"
#include "common/simple_file.h"
#include "common/ustring.h"
#include "common/xml_element.h"
#include "registry/reg_key.h"
#include "registry/reg_storage.h"

namespace {

constexpr int kOperations = 10000;
std::string home;

std::string key_file() { return home + "/.hkcu_Bench.config"; }

std::u16string value_name(int i) { return u"Value" + Common::widen(std::to_string(i)); }

// Creates the values and stores a string in each, then releases everything
// (which writes the file once). False when the registry refused a step.
bool fill_key() {
  std::unique_ptr<Common::RegKey> root, key;
  if (Common::open_root_key(Common::HKEY_CURRENT_USER, root).failed()) return false;
  if (Common::create_key_path(*root, u"Bench", key).failed()) return false;
  for (int i = 0; i < kOperations; ++i) {
    std::unique_ptr<Common::RegValue> value;
    if (key->create_value(value_name(i), value).failed()) return false;
    if (value->set(Common::RegData::string(u"/usr/lib/Norvane/HarborSuite/Common/lib" + value_name(i) + u".so"))
            .failed())
      return false;
  }
  return true;
}

void BM_RegistryCreateValueAndSet(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(key_file());
    state.ResumeTiming();
    if (!fill_key()) {
      state.SkipWithError("registry operation failed");
      break;
    }
  }
  if (Common::take_registry_write_error().failed()) state.SkipWithError("write-back failed");
  state.counters["per_operation"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kOperations,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The document the registry wrote, written once more to a file beside it.
void BM_XmlWriteSameDocument(benchmark::State& state) {
  std::filesystem::remove(key_file());
  if (!fill_key()) {
    state.SkipWithError("registry operation failed");
    return;
  }
  std::unique_ptr<Common::XmlElement> document;
  {
    LinuxEx::i_simple_file in(key_file());
    Common::XmlReadResult read = Common::read_xml_document(in);
    document = std::move(read.root);
    if (!read.ok) {
      state.SkipWithError("cannot read the registry file");
      return;
    }
  }
  std::string copy = home + "/copy.xml";
  for (auto _ : state) {
    LinuxEx::o_simple_file out(copy);
    bool written = Common::write_xml_document(document.get(), out, Common::XML_INDENT | Common::XML_BOM);
    if (!out.close() || !written) {
      state.SkipWithError("cannot write the copy");
      break;
    }
  }
  state.counters["values"] = static_cast<double>(document->child_count());
}

BENCHMARK(BM_RegistryCreateValueAndSet)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_XmlWriteSameDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // The registry takes HOME only when no other user can change it (not
  // under /tmp): /run for root, the user's runtime directory otherwise.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = geteuid() == 0 ? "/run" : (runtime && *runtime ? runtime : "");
  if (base.empty()) {
    std::fprintf(stderr, "registry_bench: needs /run (as root) or XDG_RUNTIME_DIR for its home directory\n");
    return 1;
  }
  std::string pattern = base + "/vx-registry-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror(pattern.c_str());
    return 1;
  }
  home = pattern;
  // Read once, when the registry is first used.
  setenv("HOME", home.c_str(), 1);
  if (Common::Registry::current_user_directory() != home) {
    std::fprintf(stderr, "registry_bench: the registry does not take %s as the home directory\n", home.c_str());
    std::filesystem::remove_all(home);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
