// file_probe.cpp - the write-open probe on POSIX: an exclusive create undone at once, or an open
// of the existing file without truncation.
#include "platform/file_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace kel::platform {

bool CanOpenForWriting(const char* path) {
  if (!path || !*path) return false;
  // Non-blocking, so that a FIFO without a reader answers at once.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    unlink(path);
    return true;
  }
  if (errno != EEXIST) return false;
  fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace kel::platform
