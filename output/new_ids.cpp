// new_ids.cpp - naming each id once per process, in batches, in the order the walks met them.
#include "output/new_ids.h"

#include <cstring>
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
  uint32_t id;
  uint8_t named;
  uint8_t threadPrefix;
};
// Reused by every walk: the batch of one frame end, emptied when named.
Forever<std::vector<NewId>> g_newIds;

// How far ahead of the entry being named its memory is asked for: the set's and the
// registry's slots first, then the record the registry's slot holds.
constexpr size_t kSlotsAhead = 24;
constexpr size_t kRecordAhead = 12;

constexpr char kThreadPrefix[] = "[Thread] ";

// A pushed name's record, for its text and its registered flag.
inline bool HasRecord(const NewId& n) { return n.named && n.key != 0; }

// The name as the node's Name() gives it; *length is set when the record knows it.
const char* NameFor(const NewId& n, const NameRecord* r, size_t* length) {
  if (n.key == 0) return "[Root]";
  if (n.named) {
    if (!r) return nullptr;
    *length = r->length;
    return r->text;
  }
  return g_methodHooks.fullName ? g_methodHooks.fullName(n.key, 0) : nullptr;
}

void Name(const NewId& n, bool look) {
  if (!g_writtenIds->Add(n.id)) return;
  const NameRecord* r = look && HasRecord(n) ? RecordOf(n.key) : nullptr;
  const bool wrapperCheck = skipWrappers && !n.named;
  // The name is made only when something needs it (a method's name is built by the runtime).
  size_t length = SIZE_MAX;
  const char* name = wrapperCheck || g_channels.nameMap ? NameFor(n, r, &length) : nullptr;
  if (wrapperCheck && name && name[0] == '(') AddWrapperId(n.id);
  if (g_channels.nameMap) {
    if (!name) name = "";
    if (length == SIZE_MAX) length = std::strlen(name);
    QueueNameEntry(g_nameMapFile, n.id, kThreadPrefix, n.threadPrefix ? sizeof kThreadPrefix - 1 : 0, name, length);
  }
  if (g_channels.namedIdList && n.named && !(r && r->registered.load(std::memory_order_acquire)))
    QueueIdLine(g_namedIdListFile, n.id);
}
}  // namespace

void NoteNewId(const MonoMethodCallNode* node, bool threadPrefix) {
  g_newIds->push_back({node->key, node->id, node->named, uint8_t(threadPrefix ? 1 : 0)});
}

void NameNewIds() {
  std::vector<NewId>& ids = *g_newIds;
  const size_t n = ids.size();
  if (!n) return;
  IdSet& written = *g_writtenIds;
  written.Reserve(n);  // from here on the slots stay where they are
  const bool look = g_channels.nameMap || g_channels.namedIdList;
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotsAhead < n) {
      const NewId& ahead = ids[i + kSlotsAhead];
      written.Prefetch(ahead.id);
      if (look && HasRecord(ahead)) PrefetchRecordSlot(ahead.key);
    }
    if (look && i + kRecordAhead < n && HasRecord(ids[i + kRecordAhead])) PrefetchRecord(ids[i + kRecordAhead].key);
    Name(ids[i], look);
  }
  ids.clear();
}

}  // namespace kel
