/*
 * Turns printf-style formats into error texts, logs each at level 0 and stores it in the error.
 * The raise helpers fill an error this way and then throw it. Internal errors start with "Internal
 * error at FILE:LINE: ", and the rest of the text is cut to fit in the room the prefix leaves.
 */
#include "base/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/setup_log.h"
#include "base/text_format.h"

namespace {
const char* or_empty(const char* text) { return text ? text : ""; }
}  // namespace

void vformat_error(Error& error, const char* format, va_list args) {
  va_list for_log;
  // The copy lets the same arguments be formatted twice, once for the log and once for the text,
  // since a va_list that has already been walked cannot be read again.
  va_copy(for_log, args);
  // The formatted text goes to the log as data: a "%" in a file name or in a
  // system error text must not be read as a conversion a second time.
  log_text(0, vformat_text(0, format, for_log));
  va_end(for_log);
  error.set_text(vformat_text(kErrorTextSize, format, args));
}

void format_error(Error& error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_error(error, format, args);
  va_end(args);
}

namespace {

void vformat_internal_error(InternalError& error, const char* format, va_list args) {
  char prefix[kErrorTextSize];
  // A null file name is printed as an empty string, so %s never gets a null pointer.
  int n = std::snprintf(prefix, sizeof prefix, "Internal error at %s:%i: ", or_empty(error.file), error.line);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, which can be more than the buffer holds. For example, a
  // 40-byte prefix leaves 984 bytes for the rest.
  size_t used = std::min(static_cast<size_t>(n), kErrorTextSize - 1);
  std::string rest = vformat_text(kErrorTextSize - used, format, args);
  std::string text(prefix, used);
  text += rest;
  log_text(0, text);
  error.set_text(std::move(text));
}

}  // namespace

void format_internal_error(InternalError& error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_internal_error(error, format, args);
  va_end(args);
}

void raise_fatal(const char* format, ...) {
  FatalError error;
  va_list args;
  va_start(args, format);
  vformat_error(error, format, args);
  va_end(args);
  throw error;
}

void raise_internal(ErrorSite site, const char* format, ...) {
  InternalError error(site);
  va_list args;
  va_start(args, format);
  vformat_internal_error(error, format, args);
  va_end(args);
  throw error;
}
