// platform_posix.cpp - the platform layer on Linux: POSIX threads, clocks and dlopen.
#include "platform/platform.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kel::platform {

// Initial-exec: a plain thread-pointer read, not a call into the dynamic loader, which is
// what GetCurrentThreadId costs on Windows.
__thread uint64_t detail::t_threadId __attribute__((tls_model("initial-exec"))) = 0;

namespace {
using detail::t_threadId;

int64_t BootNanos() {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// When the process started, on the boot clock: field 22 of /proc/self/stat, in clock ticks
// since boot. The command name (field 2) may hold spaces and parentheses, so the fields are
// counted from its last ')'. The library's load stands in when the file cannot be read.
int64_t ProcessStartNanos() {
  int64_t now = BootNanos();
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return now;
  char line[1024];
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  const char* p = std::strrchr(line, ')');
  long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (!p || ticksPerSecond <= 0) return now;
  for (int field = 2; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
  if (!p) return now;
  unsigned long long ticks = std::strtoull(p + 1, nullptr, 10);
  int64_t start = int64_t(ticks / uint64_t(ticksPerSecond)) * 1000000000 +
                  int64_t(ticks % uint64_t(ticksPerSecond)) * 1000000000 / ticksPerSecond;
  return start > 0 && start <= now ? start : now;
}

const int64_t g_processStartNanos = ProcessStartNanos();
}  // namespace

const char* const kTextLineEnd = "\r\n";

uint64_t detail::FirstThreadId() {
  uint64_t id = t_threadId;
  if (id == 0) {
    id = uint64_t(syscall(SYS_gettid));
    t_threadId = id;
  }
  return id;
}

#if !defined(__linux__)
uint64_t CurrentThreadId() { return detail::FirstThreadId(); }
#endif

long ClockMillis() { return long((BootNanos() - g_processStartNanos) / 1000000); }

int64_t FilePosition(std::FILE* file) { return int64_t(ftello(file)); }
bool SeekFile(std::FILE* file, int64_t position) { return fseeko(file, off_t(position), SEEK_SET) == 0; }
bool TruncateFile(std::FILE* file, int64_t size) { return ftruncate(fileno(file), off_t(size)) == 0; }

uint64_t WorkingSetBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0, resident = 0;
  int n = std::fscanf(f, "%llu %llu", &pages, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

void* LoadLibraryUtf8(const char* path) {
  // dlopen("") would hand back the whole process; LoadLibraryW(L"") fails, and so do we.
  if (!path || !*path) return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_GLOBAL);
}

void* FindSymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

NamedLock::NamedLock(const char* label) : label_(label) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}
NamedLock::~NamedLock() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void NamedLock::Lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
bool NamedLock::TryLock() { return pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(storage_)) == 0; }
void NamedLock::Unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

}  // namespace kel::platform
