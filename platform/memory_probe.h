// memory_probe.h - copying memory whose address came from another program's structures, without faulting.
#pragma once
#include <cstddef>

namespace kel::platform {

// Copies bytes from at into out when all of them are readable; false (out untouched or
// partly written) when any is not. Slow (a system call): for checks made once, not per event.
bool ReadMemory(const void* at, void* out, size_t bytes);

}  // namespace kel::platform
