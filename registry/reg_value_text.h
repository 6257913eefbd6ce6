// How value data is kept as element text in a registry file: the text form of
// each kind, and the upper-case form under which names are compared.
// Internal to the registry.
#pragma once

#include <string>

#include "common/error.h"
#include "registry/reg_key.h"

namespace Common::Registry {

// The text stored for `data`.
std::u16string encode_value_text(const RegData& data);

// The data of a stored text of type `type_name`. RE_UNKNOWN_TYPE for a type
// name that is none of the five, FE_BAD_FORMAT for binary data that is not
// Base64. Numbers are read like attribute numbers (digits up to the first
// other character, 0 without digits); an empty multi-string text is a list of
// no strings.
Error decode_value_text(const std::string& type_name, const std::u16string& text, RegData& data);

// The stored text as the value reads it: with at least two quotation marks,
// only what lies between the first and the last of them.
std::u16string unquote_value_text(const std::u16string& text);

// Full Unicode upper-casing in the process's default locale; two names are
// the same registry name when these forms are equal.
std::u16string registry_upper(const std::u16string& name);
bool registry_names_equal(const std::u16string& a, const std::u16string& b);

// Compares many candidates with one name: the name is upper-cased once, and
// ASCII candidates are upper-cased without ICU where the locale's rules for
// ASCII letters are the plain ones (all but Turkish and Azeri).
class NameMatcher {
 public:
  explicit NameMatcher(const std::u16string& name);
  bool matches(const std::u16string& candidate) const;

 private:
  std::u16string upper_;
  bool plain_ascii_;
};

}  // namespace Common::Registry
