// thread_profile.h - the trees, cursor and locks of the main thread or of all other threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "core/address_table.h"
#include "core/call_tree.h"
#include "core/sample_clock.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel {

namespace mono { struct MonoClass; }

// A live managed object as allocation tracking keeps it.
struct ObjectRecord {
  uint32_t size = 0;
  mono::MonoClass* klass = nullptr;
  MonoMethodCallNode* node = nullptr;  // allocTree node of its allocating path
};

struct TallyEntry {
  uint32_t objects = 0;
  uint32_t bytes = 0;
};

struct ThreadProfile {
  ThreadProfile();

  MonoMethodCallTree gcTree;
  MonoMethodCallTree allocTree;
  AddressTable<ObjectRecord> objectMap;  // object address -> record
  std::map<uint32_t, std::map<mono::MonoClass*, TallyEntry>> objectTally;
  int32_t stackFrameCount = 0;
  std::vector<MonoMethodCallNode*> stackFrames;
  MonoMethodCallNode stackTemplate;
  MonoMethodCallTree cpuTree;
  MonoMethodCallNode pushTemplate;
  MonoMethodCallNode* cursor = nullptr;  // null: nothing entered (the root)
  uint64_t threadId = 0;
  platform::NamedLock objmapLock{"objmap"};
  platform::NamedLock treeLock{"tree"};
};

// The main profile for the main thread, the shared one for every other thread. Never null.
namespace detail {
// Written once under "get", read without it.
extern std::atomic<ThreadProfile*> g_mainProfile;
ThreadProfile* LookUpProfile(uint64_t threadId);
}  // namespace detail
inline ThreadProfile* GetThreadProfile(uint64_t threadId) {
  if (threadId == MainThread())
    if (ThreadProfile* cached = detail::g_mainProfile.load(std::memory_order_acquire)) return cached;
  return detail::LookUpProfile(threadId);
}
// The main profile (created on first use).
inline ThreadProfile* MainProfile() { return GetThreadProfile(MainThread()); }
// The existing profiles, main first (a snapshot taken under "get"); at most two.
int SnapshotProfiles(ThreadProfile* out[2]);

inline void PrepareTemplate(ThreadProfile* profile, uint64_t key, bool named) { profile->pushTemplate.Load(key, named); }
// Reads the clock and charges the span since the last event to the cursor, if any.
void ChargeElapsed(ThreadProfile* profile);

namespace detail {
// The child of parent for key through the template (and the hint, when given).
MonoMethodCallNode* DescendByTemplate(ThreadProfile* profile, MonoMethodCallNode* parent, uint64_t key, bool named,
                                      MonoMethodCallNode** hint);
}  // namespace detail

// The enter step: charge the cursor, descend to the child for key, count the call, restart
// the clock. With a hint (a caller's record of the node it entered last for this key) the
// child is taken from there when it hangs under the cursor. Inline, as every method enter
// and push pays it: a hint that holds, with both nodes touched already this frame, needs
// neither the template nor the child list.
inline void EnterChild(ThreadProfile* profile, uint64_t key, bool named, MonoMethodCallNode** hint = nullptr) {
  const Interval e = ElapsedInterval();
  MonoMethodCallNode* cursor = profile->cursor;
  MonoMethodCallNode* parent = &profile->cpuTree.root;
  if (cursor) {
    cursor->AddTime(e);
    parent = cursor;
  }
  MonoMethodCallNode* child = hint ? *hint : nullptr;
  if (!child || child->parent != parent || child->id != uint32_t(key) || !(child->touched & parent->touched))
    child = detail::DescendByTemplate(profile, parent, key, named, hint);
  profile->cursor = child;
  if (child) ++child->count;
  RestartClock();
}

inline void PopToParent(ThreadProfile* profile) {
  MonoMethodCallNode* cursor = profile->cursor;
  if (!cursor) return;
  MonoMethodCallNode* parent = cursor->parent;
  profile->cursor = parent == &profile->cpuTree.root ? nullptr : parent;
}

// Calls fn for each existing profile, main first.
template <typename Fn> void ForEachProfile(Fn fn) {
  ThreadProfile* profiles[2];
  int n = SnapshotProfiles(profiles);
  for (int i = 0; i < n; ++i) fn(profiles[i]);
}

}  // namespace kel
