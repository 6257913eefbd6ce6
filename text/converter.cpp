/*
 * Converts between UTF-16 text and byte encodings through three interchangeable converters. The
 * locale-code-page converter wraps an ICU handle: each call resets the handle, converts the whole
 * input in one go and returns 0 on failure. Terminal mode installs a callback that substitutes and
 * counts each unmappable character, which is how can_encode finds out whether a text fits the code
 * page. The UTF-8 converter decodes and encodes by hand, and the plain converter maps one byte to
 * one unit. create_terminal_converter uses ICU when it can open the code page and the plain
 * converter otherwise.
 */
#include "text/converter.h"

#include <langinfo.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Processor {

// The UTF-8 and plain converters do not override this, so for them every mode is reported as
// unavailable.
bool Converter::set_error_mode(ErrorMode) { return false; }
Converter::~Converter() = default;

// The switch covers both enumerators; any other value cast to Kind falls through to null.
std::unique_ptr<Converter> Converter::create(Kind kind) {
  switch (kind) {
    case Kind::kLocaleCodePage:
      return ConverterICU::open(nullptr);
    case Kind::kUtf8:
      return std::make_unique<ConverterUTF8>();
  }
  // Kinds 2 to 4 serve other components of the product only.
  return nullptr;
}

std::unique_ptr<Converter> Converter::create_plain() { return std::make_unique<ConverterFast>(); }

// Example: a locale name "de_DE.UTF-8@euro" gives "UTF-8". A name without a dot, such as "en_US",
// skips the environment and goes straight to nl_langinfo. A variable that is set but empty stops
// the search at that variable, since getenv returns "" rather than null.
std::string default_code_page() {
  // The locale name comes from setlocale, which inside the setup program is
  // its own recording version: the C library's locale is never the source.
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
    name = std::getenv("LC_ALL");
    if (name == nullptr) name = std::getenv("LC_CTYPE");
    if (name == nullptr) name = std::getenv("LANG");
  }
  if (name != nullptr) {
    if (const char* dot = std::strchr(name, '.')) {
      const char* end = std::strchr(dot, '@');
      // Runs from just after the dot up to "@" or the end; "xx.@" leaves an empty part, which
      // falls through to nl_langinfo.
      std::string code_page(dot + 1, end ? end : dot + std::strlen(dot));
      if (!code_page.empty()) return code_page;
    }
  }
  const char* code_set = nl_langinfo(CODESET);
  if (code_set != nullptr && *code_set != 0) return code_set;
  return "US-ASCII";
}

// ---------------------------------------------------------------- ICU

ConverterICU::ConverterICU(UConverter* handle) : handle_(handle) {}

ConverterICU::~ConverterICU() = default;

// Only an ICU failure status drops the handle; warnings keep it. Either way an object is returned,
// so callers test is_open() rather than null.
std::unique_ptr<ConverterICU> ConverterICU::open(const char* code_page) {
  std::string name = code_page != nullptr ? std::string(code_page) : default_code_page();
  UErrorCode status = U_ZERO_ERROR;
  Common::unique_converter handle(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) handle.reset();
  return std::make_unique<ConverterICU>(handle.release());
}

// Multiplies by the code page's widest character; for a 2-byte maximum, 10 units give 20 bytes.
// Without a handle each unit counts one byte.
size_t ConverterICU::max_bytes(size_t units) const {
  if (handle_ == nullptr) return units;
  return units * static_cast<size_t>(ucnv_getMaxCharSize(handle_.get()));
}

size_t ConverterICU::max_bytes(const std::u16string& text) const { return max_bytes(text.size()); }

size_t ConverterICU::decode(char16_t* out, size_t capacity, const char* bytes, size_t length) {
  if (handle_ == nullptr || out == nullptr) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UChar* target = reinterpret_cast<UChar*>(out);
  const char* source = bytes;
  // The reset discards partial state left by an earlier call, and flush=true treats the input as
  // complete. A buffer too small for the whole input is a failure status here, so 0 is returned
  // even though units may already be in out.
  ucnv_resetToUnicode(handle_.get());
  ucnv_toUnicode(handle_.get(), &target, target + capacity, &source, bytes + length, nullptr, true, &status);
  if (U_FAILURE(status)) {
    ucnv_resetToUnicode(handle_.get());
    return 0;
  }
  return static_cast<size_t>(target - reinterpret_cast<UChar*>(out));
}

// Preflights with a null buffer, which ICU answers with the needed length and
// U_BUFFER_OVERFLOW_ERROR, then grows the string and converts into the new tail. Empty input,
// input beyond int32 range and failures all leave the text at its old size.
size_t ConverterICU::decode_append(std::u16string& text, const char* bytes, size_t length) {
  if (handle_ == nullptr || length == 0 || length > INT32_MAX) return text.size();
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = ucnv_toUChars(handle_.get(), nullptr, 0, bytes, static_cast<int32_t>(length), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text.size();
  size_t old_size = text.size();
  text.resize(old_size + static_cast<size_t>(needed));
  status = U_ZERO_ERROR;
  int32_t got = ucnv_toUChars(handle_.get(), reinterpret_cast<UChar*>(text.data() + old_size), needed, bytes,
                              static_cast<int32_t>(length), &status);
  // The tail is sized exactly, with no room for a terminating NUL, so this warning is expected and
  // the result still counts.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) got = 0;
  text.resize(old_size + static_cast<size_t>(got < 0 ? 0 : got));
  return text.size();
}

size_t ConverterICU::encode(char* out, size_t capacity, const char16_t* units, size_t count) {
  // Cleared first so that the callback's count covers only this call.
  substituted_ = 0;
  if (handle_ == nullptr || out == nullptr) return 0;
  UErrorCode status = U_ZERO_ERROR;
  char* target = out;
  const UChar* source = reinterpret_cast<const UChar*>(units);
  ucnv_resetFromUnicode(handle_.get());
  ucnv_fromUnicode(handle_.get(), &target, out + capacity, &source, source + count, nullptr, true, &status);
  if (U_FAILURE(status)) {
    ucnv_resetFromUnicode(handle_.get());
    return 0;
  }
  return static_cast<size_t>(target - out);
}

size_t ConverterICU::encode(char* out, size_t capacity, const std::u16string& text) {
  substituted_ = 0;
  // ICU takes int32 lengths, so larger buffers or texts are refused with 0.
  if (handle_ == nullptr || out == nullptr || capacity > INT32_MAX || text.size() > INT32_MAX) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(handle_.get(), out, static_cast<int32_t>(capacity),
                                   reinterpret_cast<const UChar*>(text.data()),
                                   static_cast<int32_t>(text.size()), &status);
  // On overflow ICU reports the length it would have needed; what lies in the
  // buffer is at most its capacity, and callers terminate at the result.
  if (length < 0) return 0;
  return static_cast<size_t>(length) > capacity ? capacity : static_cast<size_t>(length);
}

// Installing a stock callback replaces the counting one, so this clears terminal mode and
// can_encode reports false afterwards. The default case only catches values outside the
// enumerators.
bool ConverterICU::set_error_mode(ErrorMode mode) {
  if (handle_ == nullptr) return false;
  UConverterFromUCallback action;
  switch (mode) {
    case ErrorMode::kSubstitute:
      action = UCNV_FROM_U_CALLBACK_SUBSTITUTE;
      break;
    case ErrorMode::kSkip:
      action = UCNV_FROM_U_CALLBACK_SKIP;
      break;
    case ErrorMode::kStop:
      action = UCNV_FROM_U_CALLBACK_STOP;
      break;
    default:
      return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(handle_.get(), action, nullptr, nullptr, nullptr, &status);
  if (U_SUCCESS(status)) terminal_mode_ = false;
  return U_SUCCESS(status);
}

namespace {

// Substitutes like ICU's own callback and counts each character replaced;
// the context is the converter's counter.
void count_and_substitute(const void* context, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length,
                          UChar32 code_point, UConverterCallbackReason reason, UErrorCode* status) {
  // In ICU's reason order, unassigned, illegal and irregular are the reasons that stand for a
  // character; reset, close and clone calls pass through uncounted.
  if (reason <= UCNV_IRREGULAR) ++*static_cast<size_t*>(const_cast<void*>(context));
  // A null context substitutes whatever the reason.
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, code_point, reason, status);
}

}  // namespace

// Checks the current substitute first and swaps a one-byte control character for "?". It then
// hands the callback the address of substituted_, so the object must stay where it is; its copy
// operations are deleted.
bool ConverterICU::substitute_for_terminal() {
  if (handle_ == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  char current[8];
  int8_t current_length = sizeof current;
  ucnv_getSubstChars(handle_.get(), current, &current_length, &status);
  if (U_SUCCESS(status) && current_length == 1 && static_cast<unsigned char>(current[0]) < 0x20) {
    // A code page that cannot take a one-byte "?" keeps its own substitute.
    UErrorCode set_status = U_ZERO_ERROR;
    ucnv_setSubstChars(handle_.get(), "?", 1, &set_status);
  }
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(handle_.get(), count_and_substitute, &substituted_, nullptr, nullptr, &status);
  terminal_mode_ = U_SUCCESS(status);
  return terminal_mode_;
}

bool ConverterICU::can_encode(const std::u16string& text) {
  if (handle_ == nullptr || !terminal_mode_) return false;
  // The scratch buffer holds the worst case plus a terminator, so the substituting callback lets
  // the encode run to the end. Example: "café" in US-ASCII replaces é, the count is 1 and the
  // result is false.
  std::string scratch(max_bytes(text) + 1, '\0');
  (void)encode(scratch.data(), scratch.size(), text);  // only the count is wanted
  return substituted_ == 0;
}

std::unique_ptr<Converter> create_terminal_converter() {
  // open always returns an object, so dereferencing it is fine even when the code page failed to
  // open.
  auto icu = ConverterICU::open(nullptr);
  if (icu->is_open() && icu->substitute_for_terminal()) return icu;
  return Converter::create_plain();
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Decodes one character at `bytes` (the lenient reading: continuation bytes
// are taken as they come) into one unit, or two for a character beyond
// U+FFFF. Returns the bytes used, 0 when the sequence is cut off by the end
// of the input.
size_t decode_one(const unsigned char* bytes, size_t length, char16_t (&units)[2], size_t& count) {
  // Lead bytes C0–DF start two-byte, E0–EF three-byte and F0–F4 four-byte sequences. ASCII, stray
  // continuation bytes and F5–FF each become one unit holding the byte's value. Example: E2 82 AC
  // gives (2<<6|2)<<6|0x2C = 0x20AC.
  count = 1;
  unsigned char lead = bytes[0];
  size_t follow;
  uint32_t value;
  if (lead >= 0xC0 && lead <= 0xDF) {
    follow = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3;
    value = lead & 0x07u;
  } else {
    units[0] = lead;
    return 1;
  }
  if (length < follow + 1) return 0;
  for (size_t i = 1; i <= follow; ++i) value = (value << 6) | (bytes[i] & 0x3Fu);
  // Example: F0 9F 98 80 gives 0x1F600; minus 0x10000 is 0xF600, so the pair is D83D (0xD800|0x3D)
  // and DE00 (0xDC00|0x200).
  if (value >= 0x10000 && value <= 0x10FFFF) {
    value -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 | (value >> 10));
    units[1] = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<char16_t>(value);  // an overlong or too large value keeps its low 16 bits
  }
  return follow + 1;
}

// Each character is written whole or not at all, so the output never ends inside a sequence.
// Example: "é€" with capacity 4 writes é (2 bytes), cannot fit € (3 bytes) and returns 2.
size_t encode_utf8(char* out, size_t capacity, const char16_t* units, size_t count) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    char16_t u = units[i];
    if (u < 0x80) {
      if (written + 1 > capacity) break;
      out[written++] = static_cast<char>(u);
    } else if (u < 0x800) {
      if (written + 2 > capacity) break;
      out[written++] = static_cast<char>(0xC0 | (u >> 6));
      out[written++] = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // A surrogate pair is one character of four bytes.
      if (written + 4 > capacity) break;
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
      out[written++] = static_cast<char>(0xF0 | (cp >> 18));
      out[written++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[written++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[written++] = static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
    } else {
      // A lone surrogate has no UTF-8 form: its unit is written by itself.
      if (written + 3 > capacity) break;
      out[written++] = static_cast<char>(0xE0 | (u >> 12));
      out[written++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[written++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return written;
}

}  // namespace

// Stops when the room is full or a sequence is cut off. Returns the number of units written; how
// many bytes were consumed is not reported.
size_t ConverterUTF8::decode(char16_t* out, size_t capacity, const char* bytes, size_t length) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t written = 0;
  size_t pos = 0;
  while (written < capacity && pos < length) {
    char16_t units[2];
    size_t count = 0;
    size_t used = decode_one(in + pos, length - pos, units, count);
    // A pair is never split at the end of the room.
    if (used == 0 || written + count > capacity) break;
    for (size_t i = 0; i < count; ++i) out[written++] = units[i];
    pos += used;
  }
  return written;
}

// An incomplete sequence at the end is dropped rather than appended.
size_t ConverterUTF8::decode_append(std::u16string& text, const char* bytes, size_t length) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t pos = 0;
  while (pos < length) {
    char16_t units[2];
    size_t count = 0;
    size_t used = decode_one(in + pos, length - pos, units, count);
    if (used == 0) break;
    text.append(units, count);
    pos += used;
  }
  return text.size();
}

size_t ConverterUTF8::encode(char* out, size_t capacity, const char16_t* units, size_t count) {
  return encode_utf8(out, capacity, units, count);
}

size_t ConverterUTF8::encode(char* out, size_t capacity, const std::u16string& text) {
  return encode_utf8(out, capacity, text.data(), text.size());
}

// ---------------------------------------------------------------- plain bytes

size_t ConverterFast::decode(char16_t* out, size_t capacity, const char* bytes, size_t length) {
  // Reads each byte as the unit of the same value (0–255), truncated to whichever of capacity and
  // length is smaller.
  size_t n = capacity < length ? capacity : length;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return n;
}

size_t ConverterFast::decode_append(std::u16string& text, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) text.push_back(static_cast<unsigned char>(bytes[i]));
  return text.size();
}

size_t ConverterFast::encode(char* out, size_t capacity, const char16_t* units, size_t count) {
  size_t n = capacity < count ? capacity : count;
  // Only the low byte survives: U+20AC is written as 0xAC.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(units[i] & 0xFF);
  return n;
}

size_t ConverterFast::encode(char* out, size_t capacity, const std::u16string& text) {
  return encode(out, capacity, text.data(), text.size());
}

}  // namespace Processor
