// profiler_record.cpp - kel's profiler record in the Mono runtime and its do-nothing callbacks.
#include "mono/profiler_record.h"

#include <atomic>

namespace kel::mono {

namespace {
struct Record {
  int unused;
} g_record;
std::atomic<bool> g_recordInstalled{false};
}  // namespace

MonoProfiler* ProfilerRecord() { return reinterpret_cast<MonoProfiler*>(&g_record); }

void InstallProfilerRecord() {
  if (!g_mono.mono_profiler_install) return;
  if (g_recordInstalled.exchange(true)) return;
  g_mono.mono_profiler_install(ProfilerRecord(), NoOp);
}

bool ProfilerRecordInstalled() { return g_recordInstalled.load(); }

void InstallEnterLeave(MethodFunc enter, MethodFunc leave) {
  if (!g_mono.mono_profiler_install_enter_leave) return;
  g_mono.mono_profiler_install_enter_leave(enter, leave);
  if (g_mono.mono_profiler_install_exception)
    g_mono.mono_profiler_install_exception(NoOpException, leave, NoOpExceptionClause);
}

void NoOp(MonoProfiler*) {}
void NoOpMethod(MonoProfiler*, MonoMethod*) {}
void NoOpGcResize(MonoProfiler*, int64_t) {}
void NoOpException(MonoProfiler*, MonoObject*) {}
void NoOpExceptionClause(MonoProfiler*, MonoMethod*, int32_t, int32_t) {}

// The runtime copies the stack between its own frames and the marker it is given, so the
// marker is a local of these two functions, which the address sanitizer leaves unpadded.
__attribute__((no_sanitize_address)) GcUnsafeRegion::GcUnsafeRegion() {
  void* marker = nullptr;
  if (g_mono.mono_threads_enter_gc_unsafe_region && g_mono.mono_threads_exit_gc_unsafe_region)
    cookie_ = g_mono.mono_threads_enter_gc_unsafe_region(&marker);
}

__attribute__((no_sanitize_address)) GcUnsafeRegion::~GcUnsafeRegion() {
  void* marker = nullptr;
  if (cookie_) g_mono.mono_threads_exit_gc_unsafe_region(cookie_, &marker);
}

}  // namespace kel::mono
