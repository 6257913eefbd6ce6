#include "linux_install/methods/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/handles.h"
#include "resources/catalogue_errors.h"

ReportFile create_report_file() {
  // mkostemp picks an unpredictable name and creates it exclusively, so no
  // one can plant a file or a link at the path beforehand.
  char path[] = "/tmp/vxsetup.XXXXXX";
  Common::unique_fd fd(mkostemp(path, O_CLOEXEC));
  Common::unique_file f(fd ? fdopen(fd.get(), "w+") : nullptr);
  if (!f) {
    int err = errno;
    if (fd) {
      fd.reset();
      unlink(path);
    }
    raise_catalogue_error(Msg::kTemporaryFileFailed, "/tmp/vxsetup.XXXXXX", std::strerror(err));
  }
  // The stream owns the descriptor now.
  (void)fd.release();
  // Gone from the directory at once: the report disappears when closed.
  unlink(path);
  return ReportFile(std::move(f));
}
