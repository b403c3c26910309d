// user_filters.cpp - the prefix lists that decide which managed methods count as user code.
#include "core/user_filters.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"

namespace kel {

namespace {
std::atomic<const FilterList*> g_filterLists[6] = {};
platform::NamedLock* g_filterLock = new platform::NamedLock("filters");

bool ValidKind(int kind) { return kind >= kNamespaceInclude && kind <= kNamespaceExclude; }
}  // namespace

const FilterList* FilterListOf(int kind) {
  return ValidKind(kind) ? g_filterLists[kind].load(std::memory_order_acquire) : nullptr;
}

// Copy on write: a reader may still walk the old list, which is therefore kept (filters are
// few and added rarely).
void AddFilterEntry(int kind, const char* text) {
  if (!text || !ValidKind(kind)) return;
  platform::LockGuard guard(*g_filterLock);
  const FilterList* old = g_filterLists[kind].load(std::memory_order_relaxed);
  FilterList* next = old ? new FilterList(*old) : new FilterList;
  next->emplace_back(text);
  g_filterLists[kind].store(next, std::memory_order_release);
}

bool MatchesFilter(int kind, const char* text) {
  const FilterList* list = FilterListOf(kind);
  if (!text || !list) return false;
  for (const std::string& entry : *list)
    if (std::strncmp(text, entry.c_str(), entry.size()) == 0) return true;
  return false;
}

}  // namespace kel
