// registered_samples.cpp - samples with a fixed parent chain whose time the caller reports.
#include <atomic>
#include <cstdlib>
#include <vector>

#include "core/call_tree.h"
#include "core/forever.h"
#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

namespace {
// One entry per registration, in call order (null for a registration without a usable
// name). Any thread may register while the main thread reads: entries live in buckets that
// never move (bucket b holds 16 << b entries), and the count is published after the entry.
constexpr int kBuckets = 28;
std::atomic<NameRecord**> g_buckets[kBuckets];
std::atomic<uint32_t> g_registered{0};
Forever<platform::NamedLock> g_registerLock{"register"};

NameRecord** Slot(uint32_t index, bool make) {
  const uint32_t group = index / 16 + 1;
  const int b = 31 - __builtin_clz(group);
  const uint32_t offset = index - 16 * ((uint32_t(1) << b) - 1);
  NameRecord** bucket = g_buckets[b].load(std::memory_order_acquire);
  if (!bucket && make) {
    bucket = static_cast<NameRecord**>(std::calloc(size_t(16) << b, sizeof(NameRecord*)));
    if (!bucket) return nullptr;
    g_buckets[b].store(bucket, std::memory_order_release);
  }
  return bucket ? bucket + offset : nullptr;
}

NameRecord* Registered(int32_t index) {
  if (index < 0 || uint32_t(index) >= g_registered.load(std::memory_order_acquire)) return nullptr;
  NameRecord** slot = Slot(uint32_t(index), false);
  return slot ? *slot : nullptr;
}

// The node of r under its chain of registered parents, from the root of the CPU tree. A
// chain that comes back to a name already in it stops there: that name hangs under the root.
MonoMethodCallNode* RegisteredNode(ThreadProfile* profile, NameRecord* r) {
  static Forever<std::vector<NameRecord*>> chain;  // main thread only; reused so nothing is allocated
  chain->clear();
  for (NameRecord* n = r; n; n = n->registeredParent.load(std::memory_order_acquire)) {
    bool seen = false;
    for (NameRecord* c : *chain) seen = seen || c == n;
    if (seen) break;
    chain->push_back(n);
  }
  MonoMethodCallNode* node = &profile->cpuTree.root;
  for (size_t i = chain->size(); i-- > 0;) {
    PrepareTemplate(profile, (*chain)[i]->Id(), true);
    node = FindOrCreateChild(node, &profile->pushTemplate, true);
  }
  return node;
}
}  // namespace

}  // namespace kel

using namespace kel;

// Any thread, before or after the start.
KEL_EXPORT void RegisterSample(const char* name, const char* parentName) {
  // A null name still takes an index, so the caller's count of registrations stays right.
  NameRecord* r = InternRecord(name);
  NameRecord* parent = parentName ? InternRecord(parentName) : nullptr;
  platform::LockGuard guard(*g_registerLock);
  if (r && !r->registered.load(std::memory_order_relaxed)) {
    r->registeredParent.store(parent, std::memory_order_relaxed);
    r->registered.store(1, std::memory_order_release);
  }
  const uint32_t index = g_registered.load(std::memory_order_relaxed);
  NameRecord** slot = Slot(index, true);
  if (!slot) return;
  *slot = r;
  g_registered.store(index + 1, std::memory_order_release);
}

KEL_EXPORT void LogSample(int32_t index, int64_t nanoseconds, int32_t calls) {
  if (!Started() || !MethodSamplingOn() || platform::CurrentThreadId() != MainThread()) return;
  NameRecord* r = Registered(index);
  if (!r) return;
  uint32_t t = uint32_t(nanoseconds / 1000);
  ThreadProfile* profile = GetThreadProfile(MainThread());
  MonoMethodCallNode* node = RegisteredNode(profile, r);
  node->count += uint32_t(calls);
  node->value += t;
  for (MonoMethodCallNode* up = node->parent; up && up != &profile->cpuTree.root; up = up->parent)
    up->value = up->value > t ? up->value - t : 0;
}
