#include "resources/catalogue.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "payload/payload.h"
#include "resources/resource_access.h"
#include "text/converter.h"
#include "shims/char_width.h"
#include "shims/terminal_shims.h"

// The screen library's size query, bound from the helper library. Weak: a
// program without the screen (tests, tools) links without it.
extern "C" void newtGetScreenSize(int* cols, int* rows) __attribute__((weak));

namespace {

// Process-wide objects that are used until the very end (error texts may be
// produced by exit handlers) and so are never destroyed.
template <typename T>
class Immortal {
 public:
  T& get() {
    if (!built_) {
      ::new (static_cast<void*>(storage_)) T();
      built_ = true;
    }
    return *std::launder(reinterpret_cast<T*>(storage_));
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)] = {};
  bool built_ = false;
};

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The tables and text areas are filled by a static initialiser of the setup
// program, before this file's own dynamic initialisation may have run: every
// object here is constant-initialised.
constinit const char16_t* g_display_table[kMessageCount] = {};
constinit const char16_t* g_english_storage[kMessageCount] = {};
constinit const char16_t** g_english_table = g_display_table;
constinit std::unique_ptr<char, FreeDeleter> g_display_area;  // freed at exit
constinit char* g_english_area = nullptr;                     // kept until exit
constinit const char* g_bounds_begin = nullptr;
constinit const char* g_bounds_end = nullptr;

// Zero bytes after every text area: a damaged file whose last text lacks its
// terminator (or an 8-bit text read as UTF-16 from an odd offset) still ends
// inside the allocation.
constexpr size_t kAreaPadding = 4;

struct TextCache {
  std::unordered_map<int, const char*> english;
  std::unordered_map<int, const char*> display;
  std::unordered_map<int, size_t> english_length;
  std::unordered_map<int, size_t> display_length;
  std::vector<std::unique_ptr<char[]>> storage;
};
constinit Immortal<TextCache> g_cache;

// The catalogue marks the keyboard mnemonic of a button label with U+2382
// ("\u2382Yes"). The screen gives it no meaning; a terminal that can show it
// gets it, any other gets the label without it (a substitute in its place
// would read as part of the label).
constexpr char16_t kMnemonicMark = 0x2382;

struct TerminalConverter {
  std::unique_ptr<Processor::Converter> converter;
  // The same converter when it is ICU's (it counts what it substitutes).
  Processor::ConverterICU* icu = nullptr;
  bool shows_mark = false;
};
constinit Immortal<TerminalConverter> g_terminal;

void destroy_terminal_converter() {
  auto& holder = g_terminal.get();
  holder.icu = nullptr;
  holder.converter.reset();
}

TerminalConverter& terminal() {
  auto& holder = g_terminal.get();
  if (!holder.converter) {
    // Characters the code page lacks are substituted: a text is never cut
    // off at the first of them.
    holder.converter = Processor::create_terminal_converter();
    holder.icu = dynamic_cast<Processor::ConverterICU*>(holder.converter.get());
    holder.shows_mark = holder.icu != nullptr && holder.icu->can_encode(std::u16string(1, kMnemonicMark));
    static const bool registered = (std::atexit(destroy_terminal_converter), true);
    (void)registered;
  }
  return holder;
}

Processor::Converter& terminal_converter() { return *terminal().converter; }

// The text as the terminal gets it: without mnemonic marks it cannot show.
std::u16string shown_form(std::u16string text) {
  if (!terminal().shows_mark) std::erase(text, kMnemonicMark);
  return text;
}

// Whether the last conversion had to substitute characters.
bool last_conversion_substituted() {
  const TerminalConverter& holder = terminal();
  return holder.icu != nullptr && holder.icu->substituted() > 0;
}

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool read_exact(Common::si_file& file, void* buffer, size_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(n - done, 1u << 30));
    uint32_t got = 0;
    file.read(out + done, want, got);
    if (got == 0 || file.in_error()) return false;
    done += got;
  }
  return true;
}

// A UTF-16 text of the catalogue. Texts may lie at odd addresses (damaged
// files), so units are copied, not dereferenced.
std::u16string read_text(const char16_t* text) {
  std::u16string result;
  if (text == nullptr) return result;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (;; p += 2) {
    char16_t unit;
    std::memcpy(&unit, p, sizeof unit);
    if (unit == 0) break;
    result.push_back(unit);
  }
  return result;
}

// The catalogue's own index of a message: the tables are indexed by number,
// which no caller outside this file gets to use.
int number(Msg message) { return static_cast<int>(message); }

bool valid_message(int n) { return n >= 0 && n < kMessageCount; }

// Converts with the terminal converter into a new cache string; `produced`
// receives the byte count.
const char* convert_into_cache(TextCache& cache, const std::u16string& text, size_t& produced) {
  Processor::Converter& converter = terminal_converter();
  size_t capacity = converter.max_bytes(text);
  auto buffer = std::make_unique<char[]>(capacity + 1);
  produced = converter.encode(buffer.get(), capacity, text);
  buffer[produced] = 0;
  cache.storage.push_back(std::move(buffer));
  return cache.storage.back().get();
}

const char* english_form(int n) {
  TextCache& cache = g_cache.get();
  if (auto it = cache.english.find(n); it != cache.english.end()) return it->second;
  std::u16string text = shown_form(read_text(g_english_table[n]));
  size_t produced = 0;
  // A character the terminal cannot show is substituted.
  const char* converted = convert_into_cache(cache, text, produced);
  cache.english[n] = converted;
  cache.english_length[n] = text.size();
  return converted;
}

const char* display_form(int n) {
  TextCache& cache = g_cache.get();
  if (auto it = cache.display.find(n); it != cache.display.end()) return it->second;
  const char16_t* raw = g_display_table[n];
  bool from_display = raw != nullptr;
  if (!from_display) raw = g_english_table[n];
  std::u16string text = read_text(raw);
  for (char16_t& unit : text)
    if (unit == 0x00A0) unit = 0x0020;
  text = shown_form(std::move(text));
  size_t produced = 0;
  const char* converted = convert_into_cache(cache, text, produced);
  if (last_conversion_substituted() && from_display && g_english_table != g_display_table) {
    // The terminal cannot show this language: fall back to the English form
    // (where there is one apart from the display text; otherwise the text
    // with its substitutes is the best there is).
    cache.storage.pop_back();
    const char* english = english_form(n);
    cache.display[n] = english;
    cache.display_length[n] = cache.english_length[n];
    return english;
  }
  cache.display[n] = converted;
  cache.display_length[n] = text.size();
  return converted;
}

// Decodes one character of the terminal's encoding; false at the end, at a
// NUL, or at an invalid or incomplete sequence.
bool next_character(const char* text, size_t length, size_t& pos, wchar_t& c) {
  if (pos >= length) return false;
  size_t used = terminal_mbrtowc(&c, text + pos, length - pos);
  if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
  pos += used;
  return true;
}

char* shortened_text(int n, int columns, const char* shown) {
  int k = fit_characters(shown, columns);
  if (k < 0) k = 0;
  const char16_t* raw = g_display_table[n] != nullptr ? g_display_table[n] : g_english_table[n];
  std::u16string copy = shown_form(read_text(raw));
  if (copy.size() > static_cast<size_t>(k)) copy.resize(static_cast<size_t>(k));
  // Fewer than four characters fit only on a screen a few columns wide; then
  // the dots are all that is left.
  size_t dots = copy.size() < 3 ? copy.size() : 3;
  for (size_t i = copy.size() - dots; i < copy.size(); ++i) copy[i] = u'.';
  size_t size = terminal_converter().max_bytes(static_cast<size_t>(k)) + 1;
  char* buffer = static_cast<char*>(std::calloc(size, 1));
  if (buffer == nullptr) return nullptr;
  // A converter of its own: what the code page cannot show is substituted
  // here, as everywhere on the screen.
  std::unique_ptr<Processor::Converter> converter = Processor::create_terminal_converter();
  converter->encode(buffer, size - 1, copy);
  return buffer;
}

const char kEmpty[] = "";

}  // namespace

int (*screen_columns_source)() = nullptr;

namespace {
// Why the last catalogue load failed, for the one message a program that
// cannot start gives.
std::string g_load_problem;
}  // namespace

bool load_catalogue(const char* resource_name, const char16_t** table, uint32_t expected_count,
                    char** text_area_out) {
  g_load_problem = "cannot be used";
  if (catalogue_resource_opener == nullptr || table == nullptr || text_area_out == nullptr) return false;
  // The stream is released on every way out.
  std::unique_ptr<Common::si_file> file = catalogue_resource_opener(resource_name);
  if (!file) {
    g_load_problem = "is not there";
    return false;
  }
  g_load_problem = "is damaged";
  unsigned char header[8];
  if (!read_exact(*file, header, sizeof header)) return false;
  uint32_t count = le32(header);
  uint32_t text_size = le32(header + 4);
  if (count != expected_count) return false;

  std::vector<unsigned char> offsets(static_cast<size_t>(count) * 4);
  if (!read_exact(*file, offsets.data(), offsets.size())) return false;
  // Lengths come from the file: check them against what the stream holds
  // before allocating, so a damaged header cannot ask for gigabytes.
  uint64_t total = file->size();
  uint64_t needed = 8 + static_cast<uint64_t>(count) * 4 + text_size;
  if (total != 0 && total < needed) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (le32(&offsets[i * 4]) > text_size) return false;

  std::unique_ptr<char, FreeDeleter> area(static_cast<char*>(std::calloc(size_t{text_size} + kAreaPadding, 1)));
  if (!area) return false;
  if (!read_exact(*file, area.get(), text_size)) return false;

  for (uint32_t i = 0; i < count; ++i)
    table[i] = reinterpret_cast<const char16_t*>(area.get() + le32(&offsets[i * 4]));
  g_bounds_begin = area.get();
  g_bounds_end = area.get() + text_size;
  *text_area_out = area.release();
  g_load_problem.clear();
  return true;
}

namespace {

bool load_catalogues(const char* display_name) {
  char* area = nullptr;
  if (!load_catalogue(display_name, g_display_table, kMessageCount, &area)) return false;
  g_display_area.reset(area);

  char companion[64];
  const char* dot = std::strchr(display_name, '.');
  int base_length = static_cast<int>(dot != nullptr ? dot - display_name : std::strlen(display_name));
  std::snprintf(companion, sizeof companion, "%.*s.en.msg", base_length, display_name);
  char* english_area = nullptr;
  if (load_catalogue(companion, g_english_storage, kMessageCount, &english_area)) {
    std::free(g_english_area);
    g_english_area = english_area;
    g_english_table = g_english_storage;
  } else {
    g_english_table = g_display_table;
  }
  return true;
}

}  // namespace

void load_startup_catalogue() {
  constexpr const char* kCatalogue = "vxsetup_linux.msg";
  if (load_catalogues(kCatalogue)) return;
  // A program without its texts cannot run, and nothing can be shown or
  // logged this early: one line on standard error says what was looked for
  // and why it was not found (a truncated download, a companion payload
  // passed over for where it lies), then the program ends with status 1.
  std::string line = std::string(program_invocation_short_name) + ": cannot start: the message catalogue " +
                     kCatalogue + " " + g_load_problem;
  if (std::string why = payload_unavailable_reason(); !why.empty()) line += ": " + why;
  line += "\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
  std::_Exit(1);
}

bool load_display_catalogue(const char* resource_name) {
  if (resource_name == nullptr || !load_catalogues(resource_name)) return false;
  TextCache& cache = g_cache.get();
  cache.english.clear();
  cache.display.clear();
  cache.english_length.clear();
  cache.display_length.clear();
  cache.storage.clear();
  return true;
}

const char* message_text(Msg message, int width) {
  const int n = number(message);
  if (!valid_message(n)) return kEmpty;
  const char* shown = display_form(n);
  if (width == 0 || screen_columns_source == nullptr) return shown;
  int columns = width;
  if (width < 0) {
    int screen = screen_columns_source();
    if (screen < 0 || width < -2) return shown;
    columns = width == -1 ? screen : screen - 6;
  }
  if (display_width(shown, -1) <= columns) return shown;
  char* fitted = shortened_text(n, columns, shown);
  return fitted != nullptr ? fitted : shown;
}

std::string fitted_message_text(Msg message, int width) {
  const int n = number(message);
  const char* text = message_text(message, width);
  std::string copy(text);
  if (valid_message(n) && text != display_form(n)) std::free(const_cast<char*>(text));
  return copy;
}

const char* english_text(Msg message) {
  const int n = number(message);
  if (!valid_message(n)) return kEmpty;
  return english_form(n);
}

size_t message_length(Msg message) {
  const int n = number(message);
  if (!valid_message(n)) return 0;
  display_form(n);
  return g_cache.get().display_length[n];
}

const char16_t* message_utf16(Msg message) {
  const int n = number(message);
  return valid_message(n) ? g_display_table[n] : nullptr;
}

std::u16string message_string(Msg message) {
  const int n = number(message);
  return valid_message(n) ? read_text(g_display_table[n]) : std::u16string();
}

const char* message_bytes(Msg message) {
  const int n = number(message);
  if (!valid_message(n) || g_display_table[n] == nullptr) return kEmpty;
  return reinterpret_cast<const char*>(g_display_table[n]);
}

int display_width(const char* text, int length) {
  if (text == nullptr || length == 0) return 0;
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  int total = 0;
  size_t pos = 0;
  wchar_t c;
  while (next_character(text, n, pos, c)) {
    int w = char_width(static_cast<uint32_t>(c));
    if (w > 0) total += w;
  }
  return total;
}

int fit_characters(const char* text, int max_columns) {
  if (text == nullptr) return -1;
  size_t n = std::strlen(text);
  int sum = 0;
  int count = 0;
  size_t pos = 0;
  wchar_t c;
  while (sum <= max_columns && next_character(text, n, pos, c)) {
    int w = char_width(static_cast<uint32_t>(c));
    if (w > 0) {
      sum += w;
      ++count;
    }
  }
  return count - 1;
}

bool in_catalogue_text(const void* pointer) {
  const char* p = static_cast<const char*>(pointer);
  return g_bounds_begin != nullptr && p >= g_bounds_begin && p < g_bounds_end;
}

std::string terminal_text(const std::u16string& text) {
  Processor::Converter& converter = terminal_converter();
  std::u16string shown = shown_form(text);
  size_t capacity = converter.max_bytes(shown);
  std::string result(capacity, '\0');
  size_t produced = converter.encode(result.data(), capacity, shown);
  result.resize(produced);
  return result;
}

#ifdef VX_TEST_HOOKS
void reset_catalogue_for_tests() {
  TextCache& cache = g_cache.get();
  cache.english.clear();
  cache.display.clear();
  cache.english_length.clear();
  cache.display_length.clear();
  cache.storage.clear();
  destroy_terminal_converter();
}
#endif
