#include "common/file_names.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <mutex>
#include <vector>

#include "common/handles.h"

namespace Common {

namespace {

constexpr char16_t kByteBase = 0xF800;

bool is_byte_unit(char16_t unit) { return unit >= 0xF880 && unit <= 0xF8FF; }
char16_t byte_unit(unsigned char byte) { return static_cast<char16_t>(kByteBase + byte); }

// A byte the character set cannot decode is carried as U+F800 + byte.
void carry_undecodable_bytes(const void*, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                             UConverterCallbackReason reason, UErrorCode* err) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  for (int32_t i = 0; i < length && U_SUCCESS(*err); ++i) {
    char16_t unit = byte_unit(static_cast<unsigned char>(units[i]));
    ucnv_cbToUWriteUChars(args, &unit, 1, i, err);
  }
}

// Without a converter the names are treated as ASCII: every other byte is
// carried, and only ASCII and carried bytes can be written back.
std::u16string ascii_from_bytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char byte : bytes) out += byte < 0x80 ? char16_t(byte) : byte_unit(byte);
  return out;
}

}  // namespace

struct FileNameConverter::Impl {
  unique_converter converter;
};

FileNameConverter::FileNameConverter(const char* charset) : impl_(std::make_unique<Impl>()) {
  UErrorCode err = U_ZERO_ERROR;
  unique_converter converter(ucnv_open(charset, &err));
  if (U_FAILURE(err)) return;
  // Unmappable characters must fail the conversion: a substitute character
  // would name some other file.
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setToUCallBack(converter.get(), carry_undecodable_bytes, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return;
  impl_->converter = std::move(converter);
}

FileNameConverter::~FileNameConverter() = default;

bool FileNameConverter::to_bytes(std::u16string_view name, std::string& bytes) {
  bytes.clear();
  bool direct = true;
  for (char16_t unit : name) {
    if (unit >= 0x80 && !is_byte_unit(unit)) {
      direct = false;
      break;
    }
  }
  if (direct) {
    for (char16_t unit : name) bytes += static_cast<char>(unit & 0xFF);
    return true;
  }
  UConverter* converter = impl_->converter.get();
  if (!converter) return false;
  // Carried bytes are always put back as the bytes they stand for, even where
  // the character set could encode U+F880..U+F8FF itself (UTF-8 can):
  // otherwise a listed name that mixes real characters with carried bytes
  // would not open again. Only the runs between them go through the
  // converter, each ending in the converter's initial state.
  size_t i = 0;
  std::vector<char> buffer;
  while (i < name.size()) {
    if (is_byte_unit(name[i])) {
      bytes += static_cast<char>(name[i] & 0xFF);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < name.size() && !is_byte_unit(name[end])) ++end;
    size_t capacity = (end - i) * static_cast<size_t>(ucnv_getMaxCharSize(converter)) + 16;
    for (;;) {
      buffer.resize(capacity);
      ucnv_resetFromUnicode(converter);
      UErrorCode err = U_ZERO_ERROR;
      const char16_t* source = name.data() + i;
      char* target = buffer.data();
      ucnv_fromUnicode(converter, &target, buffer.data() + buffer.size(), &source, name.data() + end, nullptr,
                       true, &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        capacity *= 2;
        continue;
      }
      if (U_FAILURE(err)) return false;
      bytes.append(buffer.data(), target);
      break;
    }
    i = end;
  }
  return true;
}

std::u16string FileNameConverter::from_bytes(std::string_view bytes) {
  UConverter* converter = impl_->converter.get();
  if (!converter) return ascii_from_bytes(bytes);
  std::vector<char16_t> units;
  std::vector<int32_t> offsets;
  size_t capacity = bytes.size() * 2 + 16;
  size_t produced = 0;
  for (;;) {
    units.resize(capacity);
    offsets.assign(capacity, -1);
    ucnv_resetToUnicode(converter);
    UErrorCode err = U_ZERO_ERROR;
    const char* source = bytes.data();
    char16_t* target = units.data();
    ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, bytes.data() + bytes.size(),
                   offsets.data(), true, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      capacity *= 2;
      continue;
    }
    if (U_FAILURE(err)) return ascii_from_bytes(bytes);
    produced = static_cast<size_t>(target - units.data());
    break;
  }
  // A character the set really decodes to U+F880..U+F8FF would be written
  // back as a single byte; it is carried as its source bytes instead, so that
  // every byte string survives the round trip.
  std::u16string out;
  out.reserve(produced);
  size_t k = 0;
  while (k < produced) {
    size_t group_end = k + 1;
    while (group_end < produced && offsets[group_end] == offsets[k]) ++group_end;
    int32_t start = offsets[k];
    bool carried_wrongly = false;
    if (start >= 0) {
      size_t stop = bytes.size();
      for (size_t n = group_end; n < produced; ++n) {
        if (offsets[n] > start) {
          stop = static_cast<size_t>(offsets[n]);
          break;
        }
      }
      for (size_t n = k; n < group_end; ++n) {
        if (!is_byte_unit(units[n])) continue;
        bool own_byte = group_end - k == 1 && stop - static_cast<size_t>(start) == 1 &&
                        units[n] == byte_unit(static_cast<unsigned char>(bytes[static_cast<size_t>(start)]));
        if (!own_byte) carried_wrongly = true;
      }
      if (carried_wrongly) {
        for (size_t b = static_cast<size_t>(start); b < stop; ++b)
          out += byte_unit(static_cast<unsigned char>(bytes[b]));
      }
    }
    if (!carried_wrongly) out.append(units.data() + k, units.data() + group_end);
    k = group_end;
  }
  return out;
}

namespace {

std::mutex& converter_mutex() {
  static std::mutex mutex;
  return mutex;
}

FileNameConverter& process_converter() {
  static std::once_flag once;
  static std::unique_ptr<FileNameConverter> converter;
  std::call_once(once, [] { converter = std::make_unique<FileNameConverter>(nullptr); });
  return *converter;
}

}  // namespace

std::optional<std::string> file_name_to_bytes(std::u16string_view name) {
  // Plain names never touch the converter (and never wait for its lock).
  bool direct = true;
  for (char16_t unit : name) {
    if (unit >= 0x80 && !is_byte_unit(unit)) {
      direct = false;
      break;
    }
  }
  std::string bytes;
  if (direct) {
    for (char16_t unit : name) bytes += static_cast<char>(unit & 0xFF);
    return bytes;
  }
  FileNameConverter& converter = process_converter();
  std::lock_guard<std::mutex> lock(converter_mutex());
  if (!converter.to_bytes(name, bytes)) return std::nullopt;
  return bytes;
}

std::u16string file_name_from_bytes(std::string_view bytes) {
  FileNameConverter& converter = process_converter();
  std::lock_guard<std::mutex> lock(converter_mutex());
  return converter.from_bytes(bytes);
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string path;
  if (!name.empty() && name.front() == '/') {
    path.assign(1, '/');
  } else {
    path.assign(base);
  }
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      size_t cut = path.rfind('/');
      if (cut == std::string::npos) {
        path.clear();
      } else if (cut == 0) {
        path.assign(1, '/');
      } else {
        path.resize(cut);
      }
      continue;
    }
    if (!path.empty() && path != "/") path += '/';
    path.append(component);
  }
  return path;
}

}  // namespace Common
