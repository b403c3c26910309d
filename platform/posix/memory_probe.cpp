// memory_probe.cpp - the guarded copy on POSIX: the kernel reads this process's own memory and
// reports a hole instead of raising a fault.
#include "platform/memory_probe.h"

#include <sys/uio.h>
#include <unistd.h>

namespace kel::platform {

bool ReadMemory(const void* at, void* out, size_t bytes) {
  if (!at || !out) return false;
  iovec local{out, bytes};
  iovec remote{const_cast<void*>(at), bytes};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(bytes);
}

}  // namespace kel::platform
