// The anonymous report file in which the package methods (and the dependency
// check of the session) collect a package tool's problem report.
#pragma once

#include "base/errors.h"

// "/tmp/vxsetup.XXXXXX" opened "w+" and unlinked at once. Raises FatalError
// (message 616) when it cannot be made.
[[nodiscard]] ReportFile create_report_file();
