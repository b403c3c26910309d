// object_map.cpp - DumpObjectMap: the live objects per allocation node and class.
#include <cstdio>

#include "core/thread_profile.h"
#include "mono/profiler_record.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;
using namespace kel::mono;

namespace {

void Tally(ThreadProfile* p) {
  platform::LockGuard guard(p->objmapLock);
  // Objects of one node and class are met in runs often enough to save the two lookups.
  uint32_t lastNode = 0;
  MonoClass* lastClass = nullptr;
  TallyEntry* entry = nullptr;
  p->objectMap.ForEach([&](uintptr_t, const ObjectRecord& r) {
    const uint32_t node = r.node->Identity();
    if (!entry || node != lastNode || r.klass != lastClass) {
      entry = &p->objectTally[node][r.klass];
      lastNode = node;
      lastClass = r.klass;
    }
    entry->objects += 1;
    entry->bytes += r.size;
  });
}

// Writes and empties the tally; the entries stay.
void WriteTally(ThreadProfile* p, FILE* file) {
  platform::LockGuard guard(p->objmapLock);
  for (auto& node : p->objectTally) {
    for (auto& cls : node.second) {
      TallyEntry& t = cls.second;
      if (!t.objects) continue;
      const char* name = cls.first && g_mono.mono_class_get_name ? g_mono.mono_class_get_name(cls.first) : nullptr;
      std::fprintf(file, "%u,%s,%u,%u\r\n", node.first, name ? name : "", t.bytes, t.objects);
      t.objects = t.bytes = 0;
    }
  }
}

}  // namespace

KEL_EXPORT void DumpObjectMap(const char* path) {
  if (!Started()) return;
  GcUnsafeRegion region;
  // A full collection first; in allocation tracking mode it sweeps the dead objects.
  if (g_mono.mono_gc_collect) g_mono.mono_gc_collect(g_mono.mono_gc_max_generation ? g_mono.mono_gc_max_generation() : 0);
  if (!path) return;
  FILE* file = std::fopen(path, "wb");
  if (!file) return;
  ThreadProfile* profiles[2];
  const int n = SnapshotProfiles(profiles);
  for (int i = 0; i < n; ++i) Tally(profiles[i]);
  std::fprintf(file, "#%d\r\n", lastFrame);
  for (int i = 0; i < n; ++i) WriteTally(profiles[i], file);
  std::fclose(file);
}
