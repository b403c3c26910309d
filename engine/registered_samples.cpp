// registered_samples.cpp - samples with a fixed parent chain whose time the caller reports.
#include <map>
#include <vector>

#include "engine/engine_samples.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

namespace {
// One entry per registration, in call order (0 for a registration without a usable name).
std::vector<NameId>* g_registeredSamples = nullptr;
// The parent of each registered name (0 = none); the first registration fixes it.
std::map<NameId, NameId>* g_registeredParents = nullptr;

NameId ParentOf(NameId k) {
  auto found = g_registeredParents->find(k);
  return found == g_registeredParents->end() ? 0 : found->second;
}
}  // namespace

bool IsRegisteredSampleKey(uint64_t key) { return g_registeredParents && g_registeredParents->count(key) != 0; }

// The node of k under its chain of registered parents, from the root of the CPU tree. A
// chain that comes back to a name already in it stops there: that name hangs under the root.
MonoMethodCallNode* RegisteredNode(ThreadProfile* profile, NameId k) {
  static std::vector<NameId> chain;  // main thread only; reused so nothing is allocated
  chain.clear();
  for (NameId n = k; n; n = ParentOf(n)) {
    bool seen = false;
    for (NameId c : chain) seen = seen || c == n;
    if (seen) break;
    chain.push_back(n);
  }
  MonoMethodCallNode* node = &profile->cpuTree.root;
  for (size_t i = chain.size(); i-- > 0;) {
    PrepareTemplate(profile, chain[i], true);
    node = FindOrCreateChild(node, &profile->pushTemplate, true);
  }
  return node;
}

}  // namespace kel

using namespace kel;

KEL_EXPORT void RegisterSample(const char* name, const char* parentName) {
  if (!g_registeredSamples) {
    g_registeredSamples = new std::vector<NameId>;
    g_registeredParents = new std::map<NameId, NameId>;
  }
  // A null name still takes an index, so the caller's count of registrations stays right.
  NameId id = Intern(name);
  NameId parent = parentName ? Intern(parentName) : 0;
  if (id) g_registeredParents->emplace(id, parent);
  g_registeredSamples->push_back(id);
}

KEL_EXPORT void LogSample(int32_t index, int64_t nanoseconds, int32_t calls) {
  if (!Started() || !MethodSamplingOn() || platform::CurrentThreadId() != MainThread())
    return;
  if (!g_registeredSamples || index < 0 || size_t(index) >= g_registeredSamples->size()) return;
  NameId k = (*g_registeredSamples)[size_t(index)];
  if (!k) return;
  uint32_t t = uint32_t(nanoseconds / 1000);
  ThreadProfile* profile = GetThreadProfile(MainThread());
  MonoMethodCallNode* node = RegisteredNode(profile, k);
  node->count += uint32_t(calls);
  node->value += t;
  for (MonoMethodCallNode* up = node->parent; up && up != &profile->cpuTree.root; up = up->parent)
    up->value = up->value > t ? up->value - t : 0;
}
