// Helpers shared by the text tests: catalogue fixtures built in a temporary
// directory, a catalogue opener reading from there, and a scoped locale
// environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "resources/catalogue_file.h"
#include "resources/message_ids.h"

namespace texts_test {

// A temporary directory removed with its files at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// A message by number, for what the program has no name for: the kinds of
// text a fixture needs that no message of the program is (an empty text,
// 8-bit texts, wide characters), and places in a fixture catalogue of a few
// messages. Only tests ask for a message by number.
constexpr Msg numbered(int n) { return static_cast<Msg>(n); }

// `count` messages "Text N", with the given UTF-16 and 8-bit texts replacing
// theirs.
std::vector<CatalogueEntry> catalogue_entries(size_t count, const std::map<Msg, std::u16string>& texts,
                                              const std::map<Msg, std::string>& bytes = {});
std::string catalogue_image(const std::vector<CatalogueEntry>& entries);

// Points the catalogue loader at `directory` for the life of the object.
class FixtureOpener {
 public:
  explicit FixtureOpener(const std::string& directory);
  ~FixtureOpener();
};

// Sets LANG (LC_ALL and LC_CTYPE unset) for the life of the object and makes
// the kept converters follow it.
class ScopedLang {
 public:
  explicit ScopedLang(const char* lang);
  ~ScopedLang();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace texts_test
