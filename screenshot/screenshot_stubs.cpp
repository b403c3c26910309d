// screenshot_stubs.cpp - placeholders until this subsystem is written.
#include "plugin/exports.h"

KEL_EXPORT void Setups(int32_t /*w*/, int32_t /*h*/, int32_t /*fc*/, int32_t /*fr*/, int32_t /*fw*/, const char* /*path*/) {}
KEL_EXPORT void NativeInit() {}
KEL_EXPORT void Screenshot(const char* /*fileName*/) {}
KEL_EXPORT bool ScreenshotSuccess(const char* /*fileName*/) { return false; }
KEL_EXPORT void BeginDraw() {}
KEL_EXPORT void EndDraw() {}
KEL_EXPORT void SetEventId(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/, int32_t /*d*/, int32_t /*e*/) {}
KEL_EXPORT void UnityRenderEvent(int32_t /*eventId*/) {}
