// output_stubs.cpp - placeholders until this subsystem is written.
#include "plugin/exports.h"

KEL_EXPORT void MarkStartTime(const char* /*key*/) {}
KEL_EXPORT void LogFpsFile(const char* /*path*/) {}
KEL_EXPORT void LogGraphicsFile(const char* /*path*/) {}
KEL_EXPORT void LogMemoryFile(const char* /*path*/) {}
KEL_EXPORT void LogTimeFile(const char* /*path*/) {}
KEL_EXPORT void LogGcFile(const char* /*path*/) {}
KEL_EXPORT void LogLogFile(const char* /*path*/) {}
KEL_EXPORT void LogCpuFile(const char* /*path*/) {}
KEL_EXPORT void SetFrameAtEnd(int32_t /*frame*/) {}
KEL_EXPORT void DumpCallTree(const char* /*path*/) {}
KEL_EXPORT void IdMapFile(const char* /*path*/, const char* /*path2*/) {}
KEL_EXPORT void FrameIdMapFile(const char* /*path*/) {}
