// new_ids.cpp - naming each id once per process, in batches, in the order the walks met them.
#include "output/new_ids.h"

#include <cstdlib>
#include <cstring>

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
// The batch of one walk, emptied when named; its room is kept for the next. Grown with
// realloc, which moves a large block without copying it where the system can.
struct Batch {
  NewId* ids = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};
Batch g_batch;

// How far ahead of the entry being named its set slot and its record are asked for.
constexpr size_t kAhead = 16;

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
  const NameRecord* r = look && HasRecord(n) ? RecordOfNameId(n.key) : nullptr;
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
  Batch& b = g_batch;
  if (b.size == b.capacity) {
    const size_t capacity = b.capacity ? b.capacity * 2 : 4096;
    void* ids = std::realloc(b.ids, capacity * sizeof(NewId));
    if (!ids) {
      NameNewIds();  // no room: what is noted goes first, this one right after
      if (!b.capacity) {
        Name({node->key, node->id, node->named, uint8_t(threadPrefix ? 1 : 0)}, true);
        return;
      }
    } else {
      b.ids = static_cast<NewId*>(ids);
      b.capacity = capacity;
    }
  }
  b.ids[b.size++] = {node->key, node->id, node->named, uint8_t(threadPrefix ? 1 : 0)};
}

void NameNewIds() {
  NewId* ids = g_batch.ids;
  const size_t n = g_batch.size;
  if (!n) return;
  IdSet& written = *g_writtenIds;
  written.Reserve(n);  // from here on the slots stay where they are
  const bool look = g_channels.nameMap || g_channels.namedIdList;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const NewId& ahead = ids[i + kAhead];
      written.Prefetch(ahead.id);
      // A name's record is where its key points (or a block of zeros); a prefetch never faults.
      if (look && HasRecord(ahead)) {
        __builtin_prefetch(reinterpret_cast<const char*>(uintptr_t(ahead.key)));
        __builtin_prefetch(reinterpret_cast<const char*>(uintptr_t(ahead.key)) + 64);
      }
    }
    Name(ids[i], look);
  }
  g_batch.size = 0;
}

}  // namespace kel
