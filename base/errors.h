// The installer's error kinds. Each carries a ready text that was written to
// the log at level 0 when the error was made (the format_* builders do that);
// they are caught at the top of the run, which turns each kind into output
// and an exit status.
#pragma once

#include <concepts>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class Error {
 public:
  Error() = default;
  virtual ~Error() = default;
  // The text, or null when the error carries none.
  const char* text() const { return has_text_ ? text_.c_str() : nullptr; }
  void set_text(std::string text) {
    text_ = std::move(text);
    has_text_ = true;
  }
  // The text in English, as the log has it: a catalogue message's English
  // form when the shown text comes from a translated catalogue (programs
  // that read a run's result want one language); otherwise text().
  const char* english_text() const { return has_english_ ? english_.c_str() : text(); }
  void set_english_text(std::string text) {
    english_ = std::move(text);
    has_english_ = true;
  }

 private:
  std::string text_;
  bool has_text_ = false;
  std::string english_;
  bool has_english_ = false;
};

class FatalError : public Error {};

// Where an internal error says it was raised: its text starts
// "Internal error at FILE:LINE: ".
struct ErrorSite {
  const char* file;  // source name of the raising code, without extension
  int line;
};

class InternalError : public FatalError {
 public:
  InternalError(const char* file, int line) : file(file), line(line) {}
  explicit InternalError(ErrorSite site) : InternalError(site.file, site.line) {}
  const char* file;  // source name of the raising code, without extension
  int line;
};

class NoResourceError : public FatalError {};
class LocalError : public Error {};
class FileError : public LocalError {};
class NotRPMError : public LocalError {};

// An open temporary file, closed when the last holder lets it go.
using ReportFile = std::shared_ptr<FILE>;

class TransactionError : public Error {
 public:
  explicit TransactionError(ReportFile report) : report(std::move(report)) {}
  ReportFile report;  // the package tool's problem report, at its start
};

class DependencyError : public Error {
 public:
  explicit DependencyError(std::string problems, std::vector<std::string> requirements = {})
      : problems(std::move(problems)), requirements(std::move(requirements)) {}
  std::string problems;  // the printed problem set
  std::vector<std::string> requirements;  // the capabilities that are missing
};

// Ends the run with `status`. A failed run that was already reported
// (the usage after a bad option, the package report, the refused
// dependency conflict) carries what it reported as `reason`, so that the
// run's result can name it; the handlers print nothing for it.
class ExitError {
 public:
  explicit ExitError(int status, std::string reason = {}) : status(status), reason(std::move(reason)) {}
  int status;
  std::string reason;
};

// Error texts are cut to this size less one.
inline constexpr size_t kErrorTextSize = 1024;

// Text builders. Each fills the text of an error the caller then raises.
// (format_catalogue_error, whose format is a catalogue message, sits with the
// catalogue: resources/catalogue_errors.h.)
// format_error: logs the formatted text at level 0, then keeps it (cut to
// 1023 bytes) as the error's text.
void format_error(Error& error, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vformat_error(Error& error, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// "Internal error at FILE:LINE: " + the formatted text, within 1024 bytes,
// then logged at level 0.
void format_internal_error(InternalError& error, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Raise helpers: the error is made by the builder above (so logged at level 0
// when it is made) and thrown as the kind given.
// A FatalError with the formatted text.
[[noreturn]] void raise_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `error` (a FileError(), a DependencyError carrying its problems, ...) with
// the formatted text, thrown as its own kind.
template <std::derived_from<Error> Kind>
[[noreturn]] __attribute__((format(printf, 2, 3))) void raise_error(Kind error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_error(error, format, args);
  va_end(args);
  throw error;
}
// An InternalError of `site` with the formatted text.
[[noreturn]] void raise_internal(ErrorSite site, const char* format, ...) __attribute__((format(printf, 2, 3)));
