// user_filters.cpp - the prefix lists that decide which managed methods count as user code.
#include "core/user_filters.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/forever.h"
#include "platform/platform.h"

namespace kel {

namespace {
// Entries are appended in place and made visible by a release store of the count, so readers
// on other threads never see a half-written entry. A full block is replaced by one twice its
// size; the old one is kept, since a reader may still be walking it.
struct FilterBlock {
  explicit FilterBlock(size_t capacity) : items(capacity) {}
  std::vector<const std::string*> items;
  std::atomic<size_t> count{0};
};

std::atomic<FilterBlock*> g_lists[6] = {};
Forever<std::vector<FilterBlock*>> g_retired;
Forever<platform::NamedLock> g_filterLock{"filters"};

bool ValidKind(int kind) { return kind >= kNamespaceInclude && kind <= kNamespaceExclude; }

FilterBlock* ListOf(int kind) { return ValidKind(kind) ? g_lists[kind].load(std::memory_order_acquire) : nullptr; }
}  // namespace

bool HasFilterList(int kind) { return ListOf(kind) != nullptr; }

size_t FilterCount(int kind) {
  FilterBlock* list = ListOf(kind);
  return list ? list->count.load(std::memory_order_acquire) : 0;
}

void AddFilterEntry(int kind, const char* text) {
  if (!text || !ValidKind(kind)) return;
  platform::LockGuard guard(*g_filterLock);
  FilterBlock* list = g_lists[kind].load(std::memory_order_relaxed);
  size_t n = list ? list->count.load(std::memory_order_relaxed) : 0;
  if (!list || n == list->items.size()) {
    FilterBlock* bigger = new FilterBlock(list ? 2 * n : 8);
    for (size_t i = 0; i < n; ++i) bigger->items[i] = list->items[i];
    bigger->count.store(n, std::memory_order_relaxed);
    if (list) g_retired->push_back(list);
    g_lists[kind].store(bigger, std::memory_order_release);
    list = bigger;
  }
  list->items[n] = new std::string(text);
  list->count.store(n + 1, std::memory_order_release);
}

bool MatchesFilter(int kind, const char* text) {
  FilterBlock* list = ListOf(kind);
  if (!text || !list) return false;
  size_t n = list->count.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    const std::string& entry = *list->items[i];
    if (std::strncmp(text, entry.c_str(), entry.size()) == 0) return true;
  }
  return false;
}

}  // namespace kel
