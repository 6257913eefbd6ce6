#include "resources/catalogue_errors.h"

#include <cstdarg>

#include "base/setup_log.h"
#include "base/text_format.h"
#include "resources/catalogue.h"

namespace {
const char* or_empty(const char* text) { return text ? text : ""; }

void vformat_catalogue_error(Error& error, Msg message, va_list args) {
  va_list for_log;
  va_copy(for_log, args);
  // The catalogue texts are printf formats by design: the messages are data
  // of the product's own build, never of the user.
  std::string english = vformat_text(0, or_empty(english_text(message)), for_log);
  va_end(for_log);
  log_text(0, english);
  error.set_english_text(std::move(english));
  error.set_text(vformat_text(kErrorTextSize, or_empty(message_text(message, 0)), args));
}

}  // namespace

void format_catalogue_error(Error& error, Msg message, ...) {
  va_list args;
  va_start(args, message);
  vformat_catalogue_error(error, message, args);
  va_end(args);
}

void raise_catalogue_error(Msg message, ...) {
  FatalError error;
  va_list args;
  va_start(args, message);
  vformat_catalogue_error(error, message, args);
  va_end(args);
  throw error;
}
