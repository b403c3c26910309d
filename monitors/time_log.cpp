// time_log.cpp - numbered events stamped with the millisecond clock, and the state file.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "plugin/debug_trace.h"
#include "plugin/exports.h"

namespace kel {
namespace {

bool g_timeLogReady = false;
char* g_timeStatePath = nullptr;
// The clock's zero point; set by the first InitTimeLog or by any SetStartTime.
int32_t g_timeBase = -1;
bool g_timeBaseSet = false;
char* g_timeLogName = nullptr;
std::FILE* g_timeLogFile = nullptr;

// Texts are kept whole, whatever their length.
char* CopyText(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

int32_t ClockNow() { return int32_t(platform::ClockMillis()); }

// 32-bit wrap-around arithmetic, as the clock itself wraps.
long Elapsed() { return long(int32_t(uint32_t(ClockNow()) - uint32_t(g_timeBase))); }

void WriteState() {
  if (!g_timeStatePath) return;
  std::FILE* f = std::fopen(g_timeStatePath, "w");
  if (!f) return;
  std::fprintf(f, "%ld/%d", Elapsed(), 1000);
  std::fclose(f);
}

}  // namespace
}  // namespace kel

using namespace kel;

KEL_EXPORT void InitTimeLog(const char* statePath) {
  if (g_timeLogReady || !statePath) return;
  g_timeStatePath = CopyText(statePath);
  if (!g_timeBaseSet) {
    g_timeBase = ClockNow();
    g_timeBaseSet = true;
  }
  g_timeLogReady = true;
}

KEL_EXPORT void SetStartTime(int32_t elapsedMs) {
  g_timeBase = int32_t(uint32_t(ClockNow()) - uint32_t(elapsedMs));
  g_timeBaseSet = true;
}

KEL_EXPORT bool SetLogFile(const char* fileName) {
  DebugTrace("SetLogFile : %s\n", fileName ? fileName : "(null)");
  if (!fileName) return false;
  if (g_timeLogName && std::strcmp(g_timeLogName, fileName) == 0) return false;
  if (g_timeLogFile) std::fclose(g_timeLogFile);
  g_timeLogFile = nullptr;
  delete[] g_timeLogName;
  g_timeLogName = nullptr;
  WriteState();
  if (!*fileName) return true;
  // Text mode: Windows turns each "\n" into CR LF; elsewhere kTextLineEnd is CR LF itself.
  g_timeLogFile = std::fopen(fileName, "w");
  if (!g_timeLogFile) return false;
  g_timeLogName = CopyText(fileName);
  return true;
}

KEL_EXPORT bool LogTime(int32_t id) {
  if (!g_timeLogFile) return false;
  std::fprintf(g_timeLogFile, "%d,%ld%s", id, Elapsed(), platform::kTextLineEnd);
  return true;
}
