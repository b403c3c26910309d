// object_map.cpp - DumpObjectMap: the live objects per allocation node and class.
#include <cstdio>

#include "core/thread_profile.h"
#include "mono/profiler_record.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;
using namespace kel::mono;

namespace {

// A direct-mapped cache in front of objectTally: the map's entries never move, so a pair met
// again (objects come in no particular order) costs one probe instead of two map lookups.
struct TallySlot {
  const MonoMethodCallNode* node;
  MonoClass* klass;
  TallyEntry* entry;
};
constexpr size_t kTallySlots = 4096;

void Tally(ThreadProfile* p) {
  static TallySlot cache[kTallySlots];  // DumpObjectMap is a main-thread export
  for (TallySlot& slot : cache) slot = TallySlot{};
  platform::LockGuard guard(p->objmapLock);
  p->objectMap.ForEach([&](uintptr_t, const ObjectRecord& r) {
    const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(r.node)) ^ uint64_t(reinterpret_cast<uintptr_t>(r.klass)) * 31) *
                       0x9E3779B97F4A7C15ull;
    TallySlot& slot = cache[h >> 52];
    if (slot.node != r.node || slot.klass != r.klass || !slot.entry)
      slot = TallySlot{r.node, r.klass, &p->objectTally[r.node->Identity()][r.klass]};
    slot.entry->objects += 1;
    slot.entry->bytes += r.size;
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
