// platform.h - what the operating system gives kel: threads, clocks, locks, libraries, memory.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace kel::platform {

// Id of the calling thread (GetCurrentThreadId on Windows). Cheap: a thread-local read,
// in place on Linux, where every push and pop asks it.
#if defined(__linux__)
namespace detail {
extern __thread uint64_t t_threadId __attribute__((tls_model("initial-exec")));
uint64_t FirstThreadId();
}  // namespace detail
inline uint64_t CurrentThreadId() {
  const uint64_t id = detail::t_threadId;
  return id ? id : detail::FirstThreadId();
}
#else
uint64_t CurrentThreadId();
#endif

// High-resolution counter and its ticks per second (QueryPerformanceCounter/Frequency).
namespace detail {
extern std::atomic<int> g_counterKind;  // kCounterTsc once the TSC is trusted (POSIX)
extern int64_t g_counterFrequency;      // set before g_counterKind
constexpr int kCounterTsc = 2;
int64_t CounterSlow();
int64_t FrequencySlow();
}  // namespace detail
#if defined(__linux__) && defined(__x86_64__)
// Read on every event of the CPU tree: the calibrated TSC is read in place.
inline int64_t PerformanceCounter() {
  if (detail::g_counterKind.load(std::memory_order_acquire) == detail::kCounterTsc) return int64_t(__builtin_ia32_rdtsc());
  return detail::CounterSlow();
}
inline int64_t PerformanceFrequency() {
  if (detail::g_counterKind.load(std::memory_order_acquire) != 0) return detail::g_counterFrequency;
  return detail::FrequencySlow();
}
#else
int64_t PerformanceCounter();
int64_t PerformanceFrequency();
#endif

// Milliseconds since the process started, the clock the C runtime's clock() is on Windows.
long ClockMillis();

// Resident memory of this process in bytes (the working set on Windows).
uint64_t WorkingSetBytes();

// Loads a library by UTF-8 path; null on failure. Libraries are never released.
void* LoadLibraryUtf8(const char* path);
void* FindSymbol(void* library, const char* name);

// 64-bit position of a C stream (-1 when it has none), moving it, and cutting its file to
// size bytes (false when the file cannot be cut, as a device cannot).
int64_t FilePosition(std::FILE* file);
bool SeekFile(std::FILE* file, int64_t position);
bool TruncateFile(std::FILE* file, int64_t size);

// Line end that a text-mode C stream writes for "\n": Windows translates it, so the
// POSIX build writes the same CR LF bytes itself.
extern const char* const kTextLineEnd;

// A process-local, recursive critical section with a label nobody reads.
class NamedLock {
 public:
  explicit NamedLock(const char* label);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  void Lock();
  bool TryLock();
  void Unlock();
  const char* label() const { return label_; }

 private:
  alignas(8) unsigned char storage_[64];
  const char* label_;
};

class LockGuard {
 public:
  explicit LockGuard(NamedLock& lock) : lock_(lock) { lock_.Lock(); }
  ~LockGuard() { lock_.Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  NamedLock& lock_;
};

}  // namespace kel::platform
