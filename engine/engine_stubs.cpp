// engine_stubs.cpp - placeholders until this subsystem is written.
#include "plugin/exports.h"

KEL_EXPORT void KELEnginePushSample(const char* /*name*/) {}
KEL_EXPORT void KELEnginePushSampleId(int32_t /*index*/) {}
KEL_EXPORT void KELEnginePopSample() {}
KEL_EXPORT void KELEnginePopSampleId(int32_t /*index*/) {}
KEL_EXPORT uint32_t KELEngineCheckStack() { return 0; }
KEL_EXPORT void RegisterSample(const char* /*name*/, const char* /*parentName*/) {}
KEL_EXPORT void LogSample(int32_t /*index*/, int64_t /*nanoseconds*/, int32_t /*calls*/) {}
KEL_EXPORT void SetSampleMask(void* /*buffer*/, int32_t /*size*/) {}
KEL_EXPORT void AutoProfileCPU(bool /*enabled*/) {}
KEL_EXPORT void WinProfileCPU(int32_t /*mode*/) {}
KEL_EXPORT void LogIdMapFile(const char* /*path*/) {}
KEL_EXPORT void KELEngineLogMarker(const char* /*name*/) {}
KEL_EXPORT void KELEngineLogInt(const char* /*name*/, int32_t /*value*/) {}
KEL_EXPORT void KELEngineLogFloat(const char* /*name*/, float /*value*/) {}
KEL_EXPORT void KELEngineLogBool(const char* /*name*/, bool /*value*/) {}
KEL_EXPORT void KELEngineLogVector(const char* /*name*/, float /*x*/, float /*y*/, float /*z*/) {}
