// platform_win32.cpp - the platform layer on Windows: Win32 threads, clocks and LoadLibraryW.
#include "platform/platform.h"

#include <windows.h>
#include <psapi.h>
#include <io.h>

#include <ctime>
#include <new>
#include <vector>

namespace kel::platform {

// "\r\n" here would reach a text-mode file as CR CR LF, since the stream expands the "\n" by
// itself.
const char* const kTextLineEnd = "\n";

uint64_t CurrentThreadId() { return uint64_t(GetCurrentThreadId()); }

int64_t PerformanceCounter() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return int64_t(v.QuadPart);
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER v;
  QueryPerformanceFrequency(&v);
  return int64_t(v.QuadPart);
}

long ClockMillis() { return long(std::clock()); }

int64_t FilePosition(std::FILE* file) { return int64_t(_ftelli64(file)); }
bool SeekFile(std::FILE* file, int64_t position) { return _fseeki64(file, position, SEEK_SET) == 0; }
bool TruncateFile(std::FILE* file, int64_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = size;
  // SetEndOfFile cuts at the file pointer, so the move has to come first: with size 40, a 100-byte
  // file keeps bytes 0 to 39. Both calls work beneath the stream's buffer, so a caller flushes
  // pending writes before the cut.
  return SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

uint64_t WorkingSetBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return uint64_t(counters.WorkingSetSize);
}

void* LoadLibraryUtf8(const char* path) {
  if (!path) return nullptr;
  // With length -1 the count includes the terminating null, so "a.dll" gives 6 and the vector
  // needs no extra element. An empty path gives 1 and is left for LoadLibraryW to refuse.
  int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::vector<wchar_t> wide(static_cast<size_t>(n));
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n) <= 0) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryW(wide.data()));
}

void* FindSymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

NamedLock::NamedLock(const char* label) : label_(label) {
  // The section is built inside storage_, which keeps windows.h out of platform.h. It must not
  // move once initialised; the deleted copy operations uphold that.
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
NamedLock::~NamedLock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void NamedLock::Lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
// A thread that already holds the lock succeeds here too, and owes one more Unlock.
bool NamedLock::TryLock() { return TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)) != 0; }
void NamedLock::Unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

}  // namespace kel::platform
