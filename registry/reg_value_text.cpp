/*
 * Converts registry value data to and from the text kept in registry files, and compares names
 * without regard to case. Each kind has a type name, and encode_value_text and decode_value_text
 * map each kind the same way in both directions: strings as they are, multi-strings joined by line
 * feeds, numbers in decimal, binary data as base64. Names compare by ICU full upper-casing in the
 * default locale. NameMatcher upper-cases its own name once and tests ASCII candidates with a
 * quicker letter-by-letter check.
 */
#include "registry/reg_value_text.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cstring>

#include "common/ustring.h"
#include "common/xml_element.h"

namespace Common {

const char* reg_type_name(RegData::Kind kind) {
  switch (kind) {
    case RegData::TString: return "TString";
    case RegData::TMultiString: return "TMultiString";
    case RegData::Tdword: return "Tdword";
    case RegData::Tqword: return "Tqword";
    case RegData::TBinaryValue: return "TBinaryValue";
  }
  // A value outside the enum gets "", which matches no kind on the way back.
  return "";
}

std::optional<RegData::Kind> reg_kind_from_name(const std::string& name) {
  // Walks the kinds by their integer values, so this needs them to run without gaps from TString
  // to TBinaryValue.
  for (int k = RegData::TString; k <= RegData::TBinaryValue; ++k) {
    if (name == reg_type_name(static_cast<RegData::Kind>(k))) return static_cast<RegData::Kind>(k);
  }
  return std::nullopt;
}

namespace Registry {

std::u16string encode_value_text(const RegData& data) {
  switch (data.kind()) {
    case RegData::TString: return std::get<RegData::TString>(data.payload);
    case RegData::TMultiString: {
      std::u16string text;
      const auto& list = std::get<RegData::TMultiString>(data.payload);
      for (size_t i = 0; i < list.size(); ++i) {
        // An empty list and a list of one empty string both encode as "", and this text decodes to
        // the empty list.
        if (i) text += u'\n';
        text += list[i];
      }
      return text;
    }
    case RegData::Tdword: return widen(std::to_string(std::get<RegData::Tdword>(data.payload)));
    case RegData::Tqword: return widen(std::to_string(std::get<RegData::Tqword>(data.payload)));
    case RegData::TBinaryValue: {
      const auto& bytes = std::get<RegData::TBinaryValue>(data.payload);
      return base64_encode(bytes.data(), bytes.size());
    }
  }
  return {};
}

Error decode_value_text(const std::string& type_name, const std::u16string& text, RegData& data) {
  std::optional<RegData::Kind> kind = reg_kind_from_name(type_name);
  if (!kind) return Error(RE_UNKNOWN_TYPE);
  switch (*kind) {
    case RegData::TString: data = RegData::string(text); break;
    case RegData::TMultiString: {
      RegData::MultiString list;
      // Empty text is the empty list. "a\n\nb" gives three entries: "a", "", "b".
      if (!text.empty()) {
        size_t start = 0;
        for (;;) {
          size_t lf = text.find(u'\n', start);
          list.push_back(text.substr(start, lf == std::u16string::npos ? std::u16string::npos : lf - start));
          if (lf == std::u16string::npos) break;
          start = lf + 1;
        }
      }
      data = RegData::multi_string(std::move(list));
      break;
    }
    case RegData::Tdword: data = RegData::dword(parse_unsigned32(narrow(text))); break;
    case RegData::Tqword: data = RegData::qword(parse_unsigned64(narrow(text))); break;
    case RegData::TBinaryValue: {
      std::optional<std::string> bytes = base64_decode(text);
      // On bad base64, as on an unknown type name, `data` is left as it was.
      if (!bytes) return Error(FE_BAD_FORMAT);
      data = RegData::binary(RegData::Binary(bytes->begin(), bytes->end()));
      break;
    }
  }
  return Error();
}

std::u16string unquote_value_text(const std::u16string& text) {
  size_t first = text.find(u'"');
  size_t last = text.rfind(u'"');
  // Fewer than two quotes leave the text as it is. Otherwise the text between the first and last
  // quote is returned, so x"a"b"y gives a"b.
  if (first == std::u16string::npos || first == last) return text;
  return text.substr(first + 1, last - first - 1);
}

std::u16string registry_upper(const std::u16string& name) {
  if (name.empty()) return name;
  // Full upper-casing may lengthen the text (German sharp s becomes SS).
  std::u16string upper(name.size() + 8, u'\0');
  // If the first buffer is too short, ICU reports the needed length and a second pass fills a
  // buffer of that size. Any other failure returns the name unchanged.
  for (int pass = 0; pass < 2; ++pass) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), name.data(),
                             static_cast<int32_t>(name.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && pass == 0) {
      upper.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    upper.resize(static_cast<size_t>(n));
    return upper;
  }
  return name;
}

bool registry_names_equal(const std::u16string& a, const std::u16string& b) {
  return registry_upper(a) == registry_upper(b);
}

NameMatcher::NameMatcher(const std::u16string& name) : upper_(registry_upper(name)) {
  char language[16] = "";
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(uloc_getDefault(), language, sizeof language, &status);
  // In Turkish and Azeri, ASCII 'i' upper-cases to U+0130. There the a-z shortcut would disagree
  // with registry_upper, so it is turned off, as it is when the language cannot be found.
  plain_ascii_ = U_SUCCESS(status) && std::strcmp(language, "tr") != 0 && std::strcmp(language, "az") != 0;
}

bool NameMatcher::matches(const std::u16string& candidate) const {
  if (plain_ascii_) {
    bool ascii = true;
    for (char16_t c : candidate) ascii = ascii && c < 0x80;
    if (ascii) {
      // ASCII upper-casing keeps the length, so a different length rules out a match. Text outside
      // ASCII goes to full upper-casing below.
      if (candidate.size() != upper_.size()) return false;
      for (size_t i = 0; i < candidate.size(); ++i) {
        char16_t c = candidate[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != upper_[i]) return false;
      }
      return true;
    }
  }
  return registry_upper(candidate) == upper_;
}

}  // namespace Registry
}  // namespace Common
