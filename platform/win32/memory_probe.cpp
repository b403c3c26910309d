// memory_probe.cpp - the guarded copy on Windows: every page the bytes span is asked about
// (committed, readable, no guard) before they are copied.
#include "platform/memory_probe.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace kel::platform {

namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool Readable(uintptr_t from, uintptr_t end) {
  while (from < end) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(from), &region, sizeof region) == 0) return false;
    if (region.State != MEM_COMMIT || !(region.Protect & kReadable) || (region.Protect & PAGE_GUARD)) return false;
    from = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

}  // namespace

bool ReadMemory(const void* at, void* out, size_t bytes) {
  if (!at || !out) return false;
  uintptr_t from = reinterpret_cast<uintptr_t>(at);
  if (from + bytes < from || !Readable(from, from + bytes)) return false;
  std::memcpy(out, at, bytes);
  return true;
}

}  // namespace kel::platform
