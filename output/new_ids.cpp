// new_ids.cpp - naming each id once per process, in batches, in the order the walks met them.
#include "output/new_ids.h"

#include <vector>

#include "core/forever.h"
#include "core/name_registry.h"
#include "mono/wrapper_ids.h"
#include "output/channels.h"
#include "output/id_set.h"
#include "plugin/settings.h"

namespace kel {

namespace {
// Ids whose name has been offered to the name map (once per process); never cleared.
Forever<IdSet> g_writtenIds;

struct NewId {
  uint64_t key;
  const NameRecord* record;  // looked up a few entries ahead
  uint32_t id;
  uint8_t named;
  uint8_t threadPrefix;
};
// Reused by every walk: the batch of one frame end, emptied when named.
Forever<std::vector<NewId>> g_newIds;

// How far ahead of the entry being named its memory is asked for: the set's slot and the
// registry's slot first, then the record those slots lead to.
constexpr size_t kSlotsAhead = 16;
constexpr size_t kRecordAhead = 8;

// A pushed name's record: its text for the name map, its registered flag for the list.
inline bool NeedsRecord(const NewId& n) { return n.named && n.key != 0; }

void Look(NewId& n) {
  if (!NeedsRecord(n)) return;
  n.record = RecordOf(n.key);
  if (n.record) {
    __builtin_prefetch(n.record);
    __builtin_prefetch(reinterpret_cast<const char*>(n.record) + 64);
  }
}

// As the node's Name(), from the record found ahead.
const char* NameFor(const NewId& n) {
  if (n.key == 0) return "[Root]";
  if (n.named) return n.record ? n.record->text : nullptr;
  return g_methodHooks.fullName ? g_methodHooks.fullName(n.key, 0) : nullptr;
}

void Name(const NewId& n) {
  if (!g_writtenIds->Add(n.id)) return;
  const bool wrapperCheck = skipWrappers && !n.named;
  // The name is made only when something needs it (a method's name is built by the runtime).
  const char* name = wrapperCheck || g_channels.nameMap ? NameFor(n) : nullptr;
  if (wrapperCheck && name && name[0] == '(') AddWrapperId(n.id);
  if (g_channels.nameMap) QueueNameEntry(g_nameMapFile, n.id, n.threadPrefix ? "[Thread] " : "", name);
  if (g_channels.namedIdList && n.named) {
    const bool registered = n.record && n.record->registered.load(std::memory_order_acquire);
    if (!registered) QueueIdLine(g_namedIdListFile, n.id);
  }
}
}  // namespace

void NoteNewId(const MonoMethodCallNode* node, bool threadPrefix) {
  g_newIds->push_back({node->key, nullptr, node->id, node->named, uint8_t(threadPrefix ? 1 : 0)});
}

void NameNewIds() {
  std::vector<NewId>& ids = *g_newIds;
  const size_t n = ids.size();
  if (!n) return;
  IdSet& written = *g_writtenIds;
  written.Reserve(n);  // from here on the slots stay where they are
  const bool look = g_channels.nameMap || g_channels.namedIdList;
  for (size_t i = 0; look && i < n && i < kRecordAhead; ++i) Look(ids[i]);
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotsAhead < n) {
      const NewId& ahead = ids[i + kSlotsAhead];
      written.Prefetch(ahead.id);
      if (look && NeedsRecord(ahead)) PrefetchRecordOf(ahead.key);
    }
    if (look && i + kRecordAhead < n) Look(ids[i + kRecordAhead]);
    Name(ids[i]);
  }
  ids.clear();
}

}  // namespace kel
