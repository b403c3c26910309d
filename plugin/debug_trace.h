// debug_trace.h - printf-style trace of screenshot, time-log and setup steps; silent in release.
#pragma once

namespace kel {
#if defined(KEL_DEBUG_TRACE)
void DebugTrace(const char* format, ...);
#else
inline void DebugTrace(const char*, ...) {}
#endif
}  // namespace kel
