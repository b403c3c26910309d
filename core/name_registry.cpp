// name_registry.cpp - interns names of samples and Lua functions to process-unique ids.
#include "core/name_registry.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kel {

namespace {
// Neither map's order is ever seen outside, so both are hash maps: a known name costs one
// hash and one compare. Keys view the registry's own copies, which are never freed.
struct Registry {
  std::unordered_map<std::string_view, NameId> forward;
  std::unordered_map<NameId, const char*> reverse;
};

// Callers tend to pass the same text from the same address again and again (a literal, or
// a marshalling buffer the runtime reuses). A small table by address remembers the copy
// last interned from there; a hit is confirmed by comparing the text, never by address alone.
struct RecentName {
  const char* address = nullptr;
  const char* copy = nullptr;
  size_t length = 0;
  NameId id = 0;
};
constexpr size_t kRecentSlots = 64;
RecentName g_recent[kRecentSlots];

RecentName& RecentSlot(const char* name) { return g_recent[(uintptr_t(name) >> 3) % kRecentSlots]; }

void Remember(const char* name, NameId id, const char* copy, size_t length) {
  RecentName& slot = RecentSlot(name);
  slot.address = name;
  slot.copy = copy;
  slot.length = length;
  slot.id = id;
}

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}
}  // namespace

// Blocks come from zero-filled chunks that the registry keeps for good.
NameId NewNameId() {
  constexpr size_t kBlock = 32, kBlocksPerChunk = 128;
  static std::vector<char*>* chunks = new std::vector<char*>;
  static size_t used = kBlocksPerChunk;
  if (used == kBlocksPerChunk) {
    char* chunk = static_cast<char*>(std::calloc(kBlocksPerChunk, kBlock));
    if (!chunk) return 0;
    chunks->push_back(chunk);
    used = 0;
  }
  return NameId(reinterpret_cast<uintptr_t>(chunks->back() + kBlock * used++));
}

NameId Intern(const char* name) {
  if (!name) return 0;
  const RecentName& recent = RecentSlot(name);
  if (recent.address == name && std::strncmp(name, recent.copy, recent.length + 1) == 0) return recent.id;
  Registry& r = TheRegistry();
  size_t length = std::strlen(name);
  auto found = r.forward.find(std::string_view(name, length));
  if (found != r.forward.end()) {
    Remember(name, found->second, found->first.data(), length);
    return found->second;
  }
  const size_t fullLength = length;
  if (length > size_t(kMaxNameLength)) {
    length = kMaxNameLength;
    found = r.forward.find(std::string_view(name, length));
    if (found != r.forward.end()) return found->second;
  }
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return 0;
  NameId id = NewNameId();
  if (!id) {
    std::free(copy);
    return 0;
  }
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  r.forward.emplace(std::string_view(copy, length), id);
  r.reverse.emplace(id, copy);
  if (length == fullLength) Remember(name, id, copy, length);
  return id;
}

bool BindName(NameId id, const char* name) {
  if (!id || !name) return false;
  Registry& r = TheRegistry();
  if (r.reverse.count(id)) return false;
  size_t length = std::strlen(name);
  if (length > size_t(kMaxNameLength)) length = kMaxNameLength;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return false;
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  r.reverse.emplace(id, copy);
  return true;
}

const char* NameOf(NameId id) {
  if (!id) return nullptr;
  Registry& r = TheRegistry();
  auto found = r.reverse.find(id);
  return found == r.reverse.end() ? nullptr : found->second;
}

}  // namespace kel
