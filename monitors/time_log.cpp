// time_log.cpp - numbered events stamped with the millisecond clock, and the state file.
#include <cstdio>
#include <cstring>

#include "core/uint_format.h"
#include "output/channel_file.h"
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
// Lines wait in the log's own buffer, so a failed write never leaves part of one; while the
// disk stays full at most a megabyte of them is kept.
ChannelFile g_timeLog(true, 1 << 20);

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

// A state that cannot be written whole leaves the file empty.
void WriteState() {
  ChannelFile state(false);
  if (!g_timeStatePath || !state.Open(g_timeStatePath, "w")) return;
  std::fprintf(state.file(), "%ld/%d", Elapsed(), 1000);
  state.Close();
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
  g_timeLog.Close();
  g_timeLog.Clear();  // lines the old log could not take do not belong in the new one
  delete[] g_timeLogName;
  g_timeLogName = nullptr;
  WriteState();
  if (!*fileName) return true;
  // Text mode: Windows turns each "\n" into CR LF; elsewhere kTextLineEnd is CR LF itself.
  if (!g_timeLog.Open(fileName, "w")) return false;
  g_timeLogName = CopyText(fileName);
  return true;
}

KEL_EXPORT bool LogTime(int32_t id) {
  if (!g_timeLog.file()) return false;
  size_t endLength = std::strlen(platform::kTextLineEnd);
  char* p = g_timeLog.Reserve(11 + 1 + 11 + endLength);
  p = AppendInt(p, id);
  *p++ = ',';
  p = AppendInt(p, int32_t(Elapsed()));
  std::memcpy(p, platform::kTextLineEnd, endLength);
  g_timeLog.Commit(p + endLength);
  return true;
}
