#include "linux_install/methods/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resources/catalogue_errors.h"

ReportFile create_report_file() {
  // mkostemp picks an unpredictable name and creates it exclusively, so no
  // one can plant a file or a link at the path beforehand.
  char path[] = "/tmp/vxsetup.XXXXXX";
  int fd = mkostemp(path, O_CLOEXEC);
  FILE* f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (!f) {
    int err = errno;
    if (fd >= 0) {
      close(fd);
      unlink(path);
    }
    FatalError e;
    format_catalogue_error(e, 616, "/tmp/vxsetup.XXXXXX", std::strerror(err));
    throw e;
  }
  // Gone from the directory at once: the report disappears when closed.
  unlink(path);
  return ReportFile(f, [](FILE* file) { std::fclose(file); });
}
