// mono_stubs.cpp - placeholders until this subsystem is written.
#include "plugin/exports.h"

KEL_EXPORT int32_t StartProfilerOn(const char* /*runtimePath*/, bool /*allocations*/, bool /*methods*/) { return 0; }
KEL_EXPORT bool MonoEnterLeave() { return false; }
KEL_EXPORT void MonoStop() {}
KEL_EXPORT void AddFilter(const char* /*text*/, int32_t /*kind*/) {}
KEL_EXPORT void DumpObjectMap(const char* /*path*/) {}
KEL_EXPORT bool hook_entry(const char* /*runtimePath*/) { return false; }
KEL_EXPORT bool PreLoad(const char* /*runtimePath*/) { return false; }
