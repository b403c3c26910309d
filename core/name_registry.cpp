// name_registry.cpp - interns names of samples and Lua functions to process-unique ids.
#include "core/name_registry.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace kel {

namespace {
// Neither map's order is ever seen outside, so both are hash maps: a known name costs one
// hash and one compare. Keys view the registry's own copies, which are never freed.
struct Registry {
  std::unordered_map<std::string_view, NameId> forward;
  std::unordered_map<NameId, const char*> reverse;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}
}  // namespace

NameId NewNameId() {
  void* block = std::calloc(1, 32);
  return NameId(reinterpret_cast<uintptr_t>(block));
}

NameId Intern(const char* name) {
  if (!name) return 0;
  Registry& r = TheRegistry();
  size_t length = std::strlen(name);
  auto found = r.forward.find(std::string_view(name, length));
  if (found != r.forward.end()) return found->second;
  if (length > size_t(kMaxNameLength)) {
    length = kMaxNameLength;
    found = r.forward.find(std::string_view(name, length));
    if (found != r.forward.end()) return found->second;
  }
  char* copy = static_cast<char*>(std::malloc(length + 1));
  NameId id = NewNameId();
  if (!copy || !id) {
    std::free(copy);
    std::free(reinterpret_cast<void*>(uintptr_t(id)));
    return 0;
  }
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  r.forward.emplace(std::string_view(copy, length), id);
  r.reverse.emplace(id, copy);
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
