// profiler_record.h - kel's profiler record in the Mono runtime and its do-nothing callbacks.
#pragma once
#include "mono/mono_api.h"

namespace kel::mono {

// The record handed to mono_profiler_install; every callback receives it first.
MonoProfiler* ProfilerRecord();
// Installs the record with the runtime once per process: each install makes a further
// profiler there, and the install calls act on the newest one.
void InstallProfilerRecord();

// Callbacks that do nothing, used wherever a pair must be switched off: the runtime keeps
// forwarding to whatever is installed, so a null pair would be called.
void NoOp(MonoProfiler*);
void NoOpMethod(MonoProfiler*, MonoMethod*);
void NoOpGcResize(MonoProfiler*, int64_t);
void NoOpException(MonoProfiler*, MonoObject*);
void NoOpExceptionClause(MonoProfiler*, MonoMethod*, int32_t, int32_t);

// Whether the record has been handed to the runtime. Without it the runtime has no profiler
// for the install calls to act on, so none is made.
bool ProfilerRecordInstalled();

// Installs an enter/leave pair. A method left by an exception reaches no leave callback, so
// where the runtime reports such exits, leave is installed for them too.
void InstallEnterLeave(MethodFunc enter, MethodFunc leave);

// Marks the calling thread as running managed-side code for the span of a call into the
// runtime from an export (where the runtime has such regions).
class GcUnsafeRegion {
 public:
  GcUnsafeRegion();
  ~GcUnsafeRegion();
  GcUnsafeRegion(const GcUnsafeRegion&) = delete;
  GcUnsafeRegion& operator=(const GcUnsafeRegion&) = delete;

 private:
  void* cookie_ = nullptr;
};

}  // namespace kel::mono
