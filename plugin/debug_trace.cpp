// debug_trace.cpp - the trace hook of a debug build (-DKEL_DEBUG_TRACE): steps go to stderr.
#include "plugin/debug_trace.h"

#if defined(KEL_DEBUG_TRACE)
#include <cstdarg>
#include <cstdio>

namespace kel {
void DebugTrace(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}
}  // namespace kel
#endif
