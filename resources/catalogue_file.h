// The catalogue file format (".msg") and its readable source form, for the
// build's catalogue compiler and tests. The program itself reads catalogues
// with load_catalogue (catalogue.h).
//
// Source form: one line per message, in number order from 0,
//   N<TAB>utf16<TAB>text     a UTF-16 text (the source is UTF-8)
//   N<TAB>8bit<TAB>text      a text stored as NUL-terminated bytes
// Escapes in text: \\ \n \t \r, \uXXXX (one UTF-16 unit; utf16 only),
// \xHH (one byte; 8bit only). Lines starting with "#" and blank lines are
// ignored. A missing text field is the empty text.
//
// Names file: one line per message the program uses,
//   N<TAB>Name
// Lines starting with "#" and blank lines are ignored. The program reaches
// its messages by these names only (the header build_message_names_header
// makes), never by number.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct CatalogueEntry {
  bool eight_bit = false;
  std::u16string text;  // UTF-16 entries
  std::string bytes;    // 8-bit entries
};

// What the functions below make, or, when `value` is empty, why they could
// not: `error` names the fault (and in a source, its line).
template <class T>
struct CatalogueResult {
  std::optional<T> value;
  std::string error;
};

// Parses the source form; a failure names the line and the fault.
[[nodiscard]] CatalogueResult<std::vector<CatalogueEntry>> parse_catalogue_source(const std::string& source);
// The source line of message n (without the line end).
std::string format_catalogue_line(size_t n, const CatalogueEntry& entry);

// The binary file: count, text size, offsets, then the UTF-16 texts in number
// order followed by the 8-bit texts in number order, packed.
[[nodiscard]] CatalogueResult<std::string> build_catalogue_image(const std::vector<CatalogueEntry>& entries);
// Reads a binary file back. Which texts are 8-bit is not stored; it is
// derived from the layout: walking the messages in number order, a message
// whose offset is where the previous UTF-16 text ended is UTF-16, any other
// is 8-bit. (Only a file whose 8-bit texts are all numbered after its last
// UTF-16 text cannot be told apart this way.)
[[nodiscard]] CatalogueResult<std::vector<CatalogueEntry>> read_catalogue_image(const std::string& image);

// The header of the named message ids: `enum class Msg` with one enumerator
// per line of `names`, in number order, for a catalogue of `message_count`
// messages. `origin` names the files in the header's first comment. Refuses
// a name that is no identifier, a name or a number given twice and a number
// the catalogue does not have; the error then names the line and the fault.
[[nodiscard]] CatalogueResult<std::string> build_message_names_header(const std::string& names,
                                                                      size_t message_count,
                                                                      const std::string& origin);
