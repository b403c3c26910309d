// memory_probe_wine.cpp - the guarded copy refuses a no-access page, a span running into one, and null.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/memory_probe.h"

// Commits two adjoining pages, closes the second to all access, and probes on both sides of the
// border; a failed check is printed and counted, and makes the exit code 1.
int main() {
  using kel::platform::ReadMemory;
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) std::printf("FAILED: %s\n", what), ++failures;
  };
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  auto* pages = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD old = 0;
  if (!pages || !VirtualProtect(pages + page, page, PAGE_NOACCESS, &old)) return std::printf("no pages\n"), 1;
  // Fills the first page only, since a write to the second would now fault.
  std::memset(pages, 7, page);
  unsigned char out[16] = {};
  // This span ends exactly at the border; the next one starts 8 bytes before it, so half of its 16
  // bytes are unreadable.
  check(ReadMemory(pages + page - 16, out, 16) && out[15] == 7, "readable bytes are copied");
  check(!ReadMemory(pages + page - 8, out, 16), "a span running into a no-access page is refused");
  check(!ReadMemory(pages + page, out, 8), "a no-access page is refused");
  check(!ReadMemory(nullptr, out, 8), "null is refused");
  std::printf(failures ? "%d failed\n" : "memory probe: all passed\n", failures);
  return failures ? 1 : 0;
}
