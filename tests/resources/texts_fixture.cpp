/*
 * Implements the text-test helpers. TempDir makes a fresh directory with mkdtemp and deletes it
 * with its contents when it goes out of scope. catalogue_entries and catalogue_image build a
 * catalogue as bytes: first the entries, then the image from build_catalogue_image. FixtureOpener
 * swaps the global catalogue_resource_opener for one that reads from a fixture directory, and puts
 * the old one back when destroyed. It keeps the directory and the saved opener in file-scope
 * variables, so only one FixtureOpener should be alive at a time. ScopedLang sets the locale
 * variables and resets the shim and catalogue caches, both on entry and on exit.
 */
#include "texts_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "resources/catalogue.h"
#include "resources/resource_access.h"
#include "shims/terminal_shims.h"

namespace texts_test {

TempDir::TempDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must sit in a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "vx-texts.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a short or failed write throws.
  if (!out) throw std::runtime_error("cannot write fixture " + name);
}

std::vector<CatalogueEntry> catalogue_entries(size_t count, const std::map<Msg, std::u16string>& texts,
                                              const std::map<Msg, std::string>& bytes) {
  std::vector<CatalogueEntry> entries(count);
  // Each message gets a placeholder. For example, count 3 gives "Text 0", "Text 1", "Text 2". The
  // ASCII chars widen one by one to char16_t.
  for (size_t n = 0; n < count; ++n) {
    std::string text = "Text " + std::to_string(n);
    entries[n].text.assign(text.begin(), text.end());
  }
  // Keys index the vector directly, so each one must be below count.
  for (const auto& [message, text] : texts) entries[static_cast<size_t>(message)].text = text;
  for (const auto& [message, b] : bytes) {
    // A message listed in both maps keeps its UTF-16 text and is also marked as 8-bit with these
    // bytes.
    entries[static_cast<size_t>(message)].eight_bit = true;
    entries[static_cast<size_t>(message)].bytes = b;
  }
  return entries;
}

std::string catalogue_image(const std::vector<CatalogueEntry>& entries) {
  auto image = build_catalogue_image(entries);
  if (!image.value) throw std::runtime_error(image.error);
  return std::move(*image.value);
}

namespace {

std::string g_fixture_directory;
ResourceOpener g_saved_opener = nullptr;

std::unique_ptr<Common::si_file> open_fixture(const char* name) {
  return open_file_stream(g_fixture_directory + "/" + name);
}

}  // namespace

FixtureOpener::FixtureOpener(const std::string& directory) {
  g_fixture_directory = directory;
  // The previous opener is saved before it is replaced, so the destructor can restore it.
  g_saved_opener = catalogue_resource_opener;
  catalogue_resource_opener = &open_fixture;
}

FixtureOpener::~FixtureOpener() { catalogue_resource_opener = g_saved_opener; }

ScopedLang::ScopedLang(const char* lang) {
  // LC_ALL and LC_CTYPE override LANG, so clearing them leaves LANG alone to decide.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // nullopt marks a variable that was absent, so the destructor unsets it instead of setting it
    // to an empty value.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    unsetenv(name);
  }
  if (lang != nullptr) setenv("LANG", lang, 1);
  // The cached converters and catalogue are dropped, so the next use reads the new environment;
  // the destructor does the same for the restored one.
  reset_terminal_shims_for_tests();
  reset_catalogue_for_tests();
}

ScopedLang::~ScopedLang() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  reset_terminal_shims_for_tests();
  reset_catalogue_for_tests();
}

}  // namespace texts_test
