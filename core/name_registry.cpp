// name_registry.cpp - interns names of samples and Lua functions to process-unique ids.
#include "core/name_registry.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/forever.h"
#include "core/node_store.h"
#include "platform/platform.h"

namespace kel {

namespace {
// An open-addressing table of records, published whole: readers probe a table without a
// lock while a writer, under the registry lock, fills it or replaces it by a larger copy.
// A replaced table stays readable (and reachable) for good, since a reader may be inside.
// On 64-bit builds a slot carries 16 bits of its record's hash above the address, so a
// probe looks at a record only when those bits match.
using Slot = std::atomic<uintptr_t>;
constexpr int kTagShift = sizeof(uintptr_t) == 8 ? 48 : 0;
constexpr uintptr_t kAddressMask = kTagShift ? (uintptr_t(1) << kTagShift) - 1 : ~uintptr_t(0);

struct Table {
  Table* previous;
  uint32_t mask;
  uint32_t used;
  Slot slots[1];
};

inline uintptr_t Tag(uint32_t hash) { return kTagShift ? uintptr_t(hash >> 16) << kTagShift : 0; }
inline NameRecord* RecordIn(uintptr_t slot) { return reinterpret_cast<NameRecord*>(slot & kAddressMask); }

Table* NewTable(uint32_t capacity, Table* previous) {
  size_t bytes = sizeof(Table) + (capacity - 1) * sizeof(Slot);
  Table* t = static_cast<Table*>(std::calloc(1, bytes));
  if (!t) return nullptr;
  t->previous = previous;
  t->mask = capacity - 1;
  return t;
}

struct Registry {
  platform::NamedLock lock{"names"};
  std::atomic<Table*> forward{NewTable(1024, nullptr)};  // by text
  std::atomic<Table*> reverse{NewTable(1024, nullptr)};  // by id
};

Registry& TheRegistry() {
  static Forever<Registry> registry;  // made by the first lookup, whenever that comes
  return *registry;
}

inline uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t Load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Two independent lanes of 8 bytes each per step; the last bytes are read as one load
// that overlaps bytes already hashed (the length is hashed too), so no byte-by-byte tail.
uint32_t HashText(const char* p, size_t n) {
  uint64_t a = 0x9E3779B97F4A7C15ull ^ n, b = 0xC2B2AE3D27D4EB4Full;
  const char* end = p + n;
  if (n >= 8) {
    for (; end - p > 16; p += 16) {
      a = (a ^ Load64(p)) * 0xFF51AFD7ED558CCDull;
      b = (b ^ Load64(p + 8)) * 0xC4CEB9FE1A85EC53ull;
    }
    if (end - p > 8) a = (a ^ Load64(p)) * 0xFF51AFD7ED558CCDull;
    b = (b ^ Load64(end - 8)) * 0xC4CEB9FE1A85EC53ull;
  } else if (n >= 4) {
    a ^= Load32(p) | Load32(end - 4) << 32;
  } else if (n > 0) {
    a ^= uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(end[-1])) << 16;
  }
  uint64_t h = (a ^ (b >> 29) ^ (a >> 32)) * 0x9E3779B97F4A7C15ull;
  h ^= b;
  h ^= h >> 31;
  h *= 0xFF51AFD7ED558CCDull;
  return uint32_t(h >> 32);
}

uint32_t HashId(NameId id) {
  uint64_t h = id * 0x9E3779B97F4A7C15ull;
  return uint32_t(h >> 32);
}

NameRecord* FindText(const Registry& g, const char* text, size_t length, uint32_t hash) {
  const Table* t = g.forward.load(std::memory_order_acquire);
  const uintptr_t tag = Tag(hash);
  for (uint32_t i = hash & t->mask;; i = (i + 1) & t->mask) {
    const uintptr_t slot = t->slots[i].load(std::memory_order_acquire);
    if (!slot) return nullptr;
    if ((slot & ~kAddressMask) != tag) continue;
    NameRecord* r = RecordIn(slot);
    if (r->hash == hash && r->length == length && SameBytes(r->text, text, length)) return r;
  }
}

NameRecord* FindId(const Registry& g, NameId id) {
  const Table* t = g.reverse.load(std::memory_order_acquire);
  const uint32_t hash = HashId(id);
  const uintptr_t tag = Tag(hash);
  for (uint32_t i = hash & t->mask;; i = (i + 1) & t->mask) {
    const uintptr_t slot = t->slots[i].load(std::memory_order_acquire);
    if (!slot) return nullptr;
    if ((slot & ~kAddressMask) == tag && RecordIn(slot)->Id() == id) return RecordIn(slot);
  }
}

uint32_t HashOf(const NameRecord* r, bool byText) { return byText ? r->hash : HashId(r->Id()); }

void Place(Table* t, NameRecord* r, uint32_t hash) {
  uint32_t i = hash & t->mask;
  while (t->slots[i].load(std::memory_order_relaxed)) i = (i + 1) & t->mask;
  t->slots[i].store(reinterpret_cast<uintptr_t>(r) | Tag(hash), std::memory_order_release);
  ++t->used;
}

// Under the lock: enters r, first replacing the table by one twice as large when it
// would be more than 80% full.
bool Enter(std::atomic<Table*>& slot, NameRecord* r, bool byText) {
  Table* t = slot.load(std::memory_order_relaxed);
  if ((t->used + 1) * 5 > (t->mask + 1) * 4) {
    Table* larger = NewTable((t->mask + 1) * 2, t);
    if (!larger) return false;
    for (uint32_t i = 0; i <= t->mask; ++i)
      if (uintptr_t old = t->slots[i].load(std::memory_order_relaxed))
        Place(larger, RecordIn(old), HashOf(RecordIn(old), byText));
    slot.store(larger, std::memory_order_release);
    t = larger;
  }
  Place(t, r, HashOf(r, byText));
  return true;
}

// A record with room for a bound id after the text when bound.
NameRecord* MakeRecord(const char* text, size_t length, uint32_t hash, bool bound) {
  const size_t bytes = offsetof(NameRecord, text) + length + 1 + (bound ? sizeof(NameId) : 0);
  void* at = RecordStoreAllocate(bytes);
  if (!at) return nullptr;
  NameRecord* r = static_cast<NameRecord*>(at);
  new (&r->registeredParent) std::atomic<NameRecord*>(nullptr);
  r->pushHint = nullptr;
  r->hash = hash;
  r->length = uint16_t(length);
  new (&r->registered) std::atomic<uint8_t>(0);
  r->bound = bound ? 1 : 0;
  std::memcpy(r->text, text, length);
  r->text[length] = '\0';
  return r;
}

// Under the lock: a record for id bound to name, entered by id only.
NameRecord* Bind(Registry& g, NameId id, const char* name) {
  size_t length = strnlen(name, kMaxNameLength);
  NameRecord* r = MakeRecord(name, length, HashText(name, length), true);
  if (!r) return nullptr;
  std::memcpy(r->text + length + 1, &id, sizeof id);
  return Enter(g.reverse, r, false) ? r : nullptr;
}
}  // namespace

NameId NameRecord::Id() const {
  if (!bound) return NameId(reinterpret_cast<uintptr_t>(this));
  NameId id;
  std::memcpy(&id, text + length + 1, sizeof id);
  return id;
}

// Blocks come from zero-filled chunks that the registry keeps for good.
NameId NewNameId() {
  constexpr size_t kBlock = 32, kBlocksPerChunk = 128;
  static char* chunk = nullptr;
  static size_t used = kBlocksPerChunk;
  Registry& g = TheRegistry();
  platform::LockGuard guard(g.lock);
  if (used == kBlocksPerChunk) {
    char* fresh = static_cast<char*>(RecordStoreAllocate(kBlocksPerChunk * kBlock));
    if (!fresh) return 0;
    std::memset(fresh, 0, kBlocksPerChunk * kBlock);
    chunk = fresh;
    used = 0;
  }
  return NameId(reinterpret_cast<uintptr_t>(chunk + kBlock * used++));
}

NameRecord* InternRecord(const char* name) {
  if (!name) return nullptr;
  // Names longer than the cap are known by their first kMaxNameLength bytes.
  return InternRecord(name, strnlen(name, kMaxNameLength));
}

NameRecord* InternRecord(const char* name, size_t length) {
  const uint32_t hash = HashText(name, length);
  Registry& g = TheRegistry();
  if (NameRecord* r = FindText(g, name, length, hash)) return r;
  platform::LockGuard guard(g.lock);
  if (NameRecord* r = FindText(g, name, length, hash)) return r;  // entered meanwhile
  NameRecord* r = MakeRecord(name, length, hash, false);
  if (!r || !Enter(g.reverse, r, false)) return nullptr;
  // Entered by id first: whoever finds the text can already find the id.
  if (!Enter(g.forward, r, true)) return nullptr;
  return r;
}

NameId Intern(const char* name) {
  NameRecord* r = InternRecord(name);
  return r ? r->Id() : 0;
}

bool BindName(NameId id, const char* name) {
  if (!id || !name) return false;
  Registry& g = TheRegistry();
  platform::LockGuard guard(g.lock);
  if (FindId(g, id)) return false;
  return Bind(g, id, name) != nullptr;
}

NameRecord* NewBoundName(const char* name) {
  if (!name) return nullptr;
  NameId id = NewNameId();
  if (!id) return nullptr;
  Registry& g = TheRegistry();
  platform::LockGuard guard(g.lock);
  return Bind(g, id, name);
}

NameRecord* RecordOf(NameId id) { return id ? FindId(TheRegistry(), id) : nullptr; }

// An interned name's id is its record's address. Every other NameId is a block from
// NewNameId, which stays zero-filled: its hash reads 0. So does the rare record whose hash
// is 0, which is then looked up like a bound id.
NameRecord* RecordOfNameId(NameId id) {
  if (!id) return nullptr;
  NameRecord* r = reinterpret_cast<NameRecord*>(uintptr_t(id));
  if (r->hash != 0 && !r->bound) return r;
  return FindId(TheRegistry(), id);
}

bool IsRegisteredSampleKey(NameId id) {
  NameRecord* r = RecordOf(id);
  return r && r->registered.load(std::memory_order_acquire);
}

const char* NameOf(NameId id) {
  NameRecord* r = RecordOf(id);
  return r ? r->text : nullptr;
}

}  // namespace kel
