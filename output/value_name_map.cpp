// value_name_map.cpp - the file that names the custom values' ids (LogIdMapFile).
#include "output/value_name_map.h"

#include <cstdint>

#include "engine/custom_values.h"
#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

namespace {
void QueueValueName(uint32_t id, const char* name) { QueueNameEntry(g_valueNameMapFile, id, "", name); }

// A value made while a map is open is named in it at once.
void OnValueNamed(uint32_t id, const char* name) {
  if (g_channels.valueNameMap) QueueValueName(id, name);
}
}  // namespace

void FlushValueNameMap() {
  platform::LockGuard guard(ValuesLock());
  g_valueNameMapFile.Flush();
}

void CloseValueNameMap() {
  platform::LockGuard guard(ValuesLock());
  CloseChannel(g_channels.valueNameMap);
}

}  // namespace kel

using namespace kel;

// A null path is taken as a file that cannot be opened: the tables exist, nothing is announced.
// Every name known so far is named again in a new map: a name the earlier file held, or never
// received, is then named in this one too.
KEL_EXPORT void LogIdMapFile(const char* path) {
  if (!Started()) return;
  platform::LockGuard guard(ValuesLock());
  if (g_channels.valueNameMap) return;
  OpenChannel(g_channels.valueNameMap, path, "wb");
  std::FILE* map = g_channels.valueNameMap;
  g_onValueNamed = OnValueNamed;
  MakeValueTables();
  if (!map) return;
  g_valueNameMapFile.Clear();  // the names below cover whatever an earlier file missed
  if (binaryOutput) g_valueNameMapFile.Append(kBinaryHeader, sizeof kBinaryHeader);
  ForEachCategory(QueueValueName);
  QueueValueName(100001, "x");
  QueueValueName(100002, "y");
  QueueValueName(100003, "z");
  ForEachValueName(QueueValueName);
  g_valueNameMapFile.Flush();
}
