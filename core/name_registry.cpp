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

// A name is hashed as 8-byte words, the word that holds its end cut there (the bytes after
// it taken as 0): each word is multiplied by an odd constant of its position, the 128-bit
// product folded to 64 bits, and the folds summed, so that every word's product runs side
// by side with the others instead of waiting for the one before. The length goes in last.
constexpr size_t kHashWords = kMaxNameLength / 8 + 1;
constexpr uint64_t PositionMultiplier(size_t i) {  // splitmix64 of the position
  uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return (z ^ (z >> 31)) | 1;
}
struct Multipliers {
  uint64_t k[kHashWords];
  constexpr Multipliers() : k() {
    for (size_t i = 0; i < kHashWords; ++i) k[i] = PositionMultiplier(i);
  }
};
constexpr Multipliers kMultipliers;

inline uint64_t Term(uint64_t word, size_t position) {
  const uint64_t k = kMultipliers.k[position];
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = (unsigned __int128)word * k;
  return uint64_t(p) ^ uint64_t(p >> 64);
#else
  const uint64_t x = word * k;
  return x ^ (x >> 29) ^ ((word >> 32) * (k >> 32));
#endif
}

// The m < 8 bytes at p as the low bytes of a word.
inline uint64_t Tail(const char* p, size_t m) {
  uint64_t w = 0;
  for (size_t i = m; i-- > 0;) w = w << 8 | uint8_t(p[i]);
  return w;
}

inline uint32_t Finish(uint64_t h, size_t n) {
  h ^= n * 0xC2B2AE3D27D4EB4Full;
  return uint32_t(h ^ (h >> 32));
}

uint32_t HashText(const char* p, size_t n) {
  uint64_t h = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) h += Term(Load64(p + i), i / 8);
  h += Term(Tail(p + i, n - i), i / 8);
  return Finish(h, n);
}

// Bit 7 of each zero byte of w (and maybe of bytes above the lowest zero one, which is exact).
inline uint64_t ZeroBytes(uint64_t w) { return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull; }

}  // namespace

// strnlen(name, kMaxNameLength) and HashText of that many bytes, in one pass over the
// words, where all of them lie on one page.
KEL_WORD_SCAN ScannedName ScanName(const char* p) {
  if ((uintptr_t(p) & (kPage - 1)) > kPage - kMaxNameLength) {
    const size_t n = strnlen(p, kMaxNameLength);
    return {n, HashText(p, n)};
  }
  static_assert(kMaxNameLength % 8 == 0, "the cap ends on a word");
  uint64_t h = 0;
  size_t n = kMaxNameLength;
  for (size_t i = 0; i < size_t(kMaxNameLength); i += 8) {
    uint64_t w = ScanLoad(p + i);
    if (const uint64_t z = ZeroBytes(w)) {
      h += Term(w & (((z & (0 - z)) >> 7) - 1), i / 8);  // the bytes before the NUL
      n = i + (size_t(__builtin_ctzll(z)) >> 3);
      break;
    }
    h += Term(w, i / 8);
  }
  return {n, Finish(h, n)};
}

namespace {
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
  r->pushFollower = nullptr;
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

// The slow step of InternRecord: a record for a name not found, made under the lock.
NameRecord* EnterNew(const char* name, size_t length, uint32_t hash) {
  Registry& g = TheRegistry();
  platform::LockGuard guard(g.lock);
  if (NameRecord* r = FindText(g, name, length, hash)) return r;  // entered meanwhile
  NameRecord* r = MakeRecord(name, length, hash, false);
  if (!r || !Enter(g.reverse, r, false)) return nullptr;
  // Entered by id first: whoever finds the text can already find the id.
  if (!Enter(g.forward, r, true)) return nullptr;
  return r;
}

}  // namespace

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

// Names longer than the cap are known by their first kMaxNameLength bytes.
NameRecord* InternRecord(const char* name) { return name ? InternScanned(name, ScanName(name)) : nullptr; }

NameRecord* InternScanned(const char* name, ScannedName s) {
  if (NameRecord* r = FindText(TheRegistry(), name, s.length, s.hash)) return r;
  return EnterNew(name, s.length, s.hash);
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
