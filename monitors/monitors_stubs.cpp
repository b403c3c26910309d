// monitors_stubs.cpp - placeholders until this subsystem is written.
#include "plugin/exports.h"

KEL_EXPORT void HardwareInit(const char* /*headerPath*/, const char* /*samplePath*/, int32_t /*flushInterval*/) {}
KEL_EXPORT void HardwareCheckAndWrite(int32_t /*frame*/, int32_t /*flags*/) {}
KEL_EXPORT void HardwareStop() {}
KEL_EXPORT void InitTimeLog(const char* /*statePath*/) {}
KEL_EXPORT void SetStartTime(int32_t /*elapsedMs*/) {}
KEL_EXPORT bool SetLogFile(const char* /*fileName*/) { return false; }
KEL_EXPORT bool LogTime(int32_t /*id*/) { return false; }
