// The entry sequence of one run and its top-level handlers.
#pragma once

#include <functional>
#include <string>

// Runs the setup program; returns the exit status.
[[nodiscard]] int run_setup(int argc, char** argv);

// Runs `body` inside the top-level handlers. A normal end returns what body
// returns; an error leaving it is reported (show_error, or the transaction
// report) and turned into the exit status of its kind: FatalError,
// TransactionError, the other Error kinds, Common::Error and anything else
// give 1, ExitError gives the status it carries. `failure`, when given,
// receives the words of the error (English where the error has them: the
// package report, an ExitError's reason); it stays as it was after a normal
// end.
[[nodiscard]] int run_with_handlers(const std::function<int()>& body, std::string* failure = nullptr);
