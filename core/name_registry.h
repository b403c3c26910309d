// name_registry.h - interns names of samples and Lua functions to process-unique ids.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel {

class MonoMethodCallNode;

// The address of a never-freed block of kel's own: never 0, never a method handle.
using NameId = uint64_t;

constexpr int kMaxNameLength = 200;

// A name as the registry keeps it, never freed or changed once published. An interned
// name's id is the record's own address; a name bound with BindName keeps the id it got,
// stored after the text.
struct NameRecord {
  // The first RegisterSample of this name fixes its parent (null: none).
  std::atomic<NameRecord*> registeredParent;
  // The main thread's last cpuTree node pushed for this name; read and written there only.
  MonoMethodCallNode* pushHint;
  // The name pushed next, the last time this one was; main thread only.
  NameRecord* pushFollower;
  uint32_t hash;
  uint16_t length;
  std::atomic<uint8_t> registered;
  uint8_t bound;  // entered by BindName: found by id only
  char text[1];   // length bytes and a NUL (then, when bound, the id)

  NameId Id() const {
    if (!bound) return NameId(reinterpret_cast<uintptr_t>(this));
    NameId id;
    std::memcpy(&id, text + length + 1, sizeof id);
    return id;
  }
};

// Word loads that may reach past a text's NUL, but never off the page its first byte lies
// on. The sanitizers are told to look away: those bytes belong to nobody's object, as far as
// they know.
#define KEL_WORD_SCAN __attribute__((no_sanitize_address, no_sanitize_thread))
typedef uint64_t __attribute__((may_alias, aligned(1))) UnalignedWord;
KEL_WORD_SCAN inline uint64_t ScanLoad(const char* p) { return *reinterpret_cast<const UnalignedWord*>(p); }
constexpr size_t kPage = 4096;  // the smallest page there is

// Whether the n bytes at a and b are equal; inline, since names are short and compared on
// every push: whole words, the last one overlapping those before.
KEL_WORD_SCAN inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (ScanLoad(a + i) != ScanLoad(b + i)) return false;
    return ScanLoad(a + n - 8) == ScanLoad(b + n - 8);
  }
  if (n >= 4) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return x == y && u == v;
  }
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Whether name, a text of any length, is r's text (or begins with it, past the cap). The
// name may be shorter than r's text and end just before memory that cannot be read: whole
// words are compared only where r's length from name stays on name's page, else one byte
// at a time up to the first difference, which comes at name's end at the latest.
KEL_WORD_SCAN inline bool HoldsName(const NameRecord* r, const char* name) {
  const size_t n = r->length;
  if ((uintptr_t(name) & (kPage - 1)) + n < kPage) {
    if (!SameBytes(name, r->text, n)) return false;
  } else {
    for (size_t i = 0; i < n; ++i)
      if (name[i] != r->text[i]) return false;
  }
  return name[n] == '\0' || n == size_t(kMaxNameLength);
}

// Every function here may be called from any thread at any time. Lookups of known names
// and ids take no lock; making a new entry takes the registry's lock.

NameId NewNameId();
// A name as one pass over it finds it: its length, cut to kMaxNameLength, and the hash the
// registry files it under.
struct ScannedName {
  size_t length;
  uint32_t hash;
};
ScannedName ScanName(const char* name);
// InternRecord of a name that ScanName has read.
NameRecord* InternScanned(const char* name, ScannedName scanned);

// Returns the id of name (its first 200 bytes), making one if needed; 0 on failure.
NameId Intern(const char* name);
// The same, giving the record (null for a null name or on failure).
NameRecord* InternRecord(const char* name);
// Binds id -> name in the reverse direction only; false when id is already bound.
bool BindName(NameId id, const char* name);
// A fresh id bound to name, as NewNameId and BindName make it; null on failure.
NameRecord* NewBoundName(const char* name);
// The record of an id (interned or bound), or null.
NameRecord* RecordOf(NameId id);
// As RecordOf for an id that Intern, NewNameId or BindName made (a node's named key): an
// interned name's record is read at the id itself, without a table probe.
NameRecord* RecordOfNameId(NameId id);
// The bound text, or null.
const char* NameOf(NameId id);
// Whether id names a registered sample (false before the first RegisterSample of it).
bool IsRegisteredSampleKey(NameId id);

}  // namespace kel
