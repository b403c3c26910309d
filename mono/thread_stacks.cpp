// thread_stacks.cpp - the map of thread method stacks under "getstack".
#include "mono/thread_stacks.h"

#include <map>

#include "core/forever.h"
#include "platform/platform.h"

namespace kel::mono {

namespace {
// Entries are made on first use and never removed.
Forever<std::map<uint64_t, ThreadStack*>> g_stacks;
Forever<platform::NamedLock> g_stackLock{"getstack"};
// Each thread finds its own stack without the lock after the first lookup.
thread_local ThreadStack* t_ownStack = nullptr;
}  // namespace

void ThreadStack::Clear() {
  depth = overflow = nodesValid = verdictsValid = 0;
  profile = nullptr;
  cutLength = -1;
  for (StackFrame& f : frames) f = StackFrame{};
}

ThreadStack* OwnStack(uint64_t threadId) {
  if (ThreadStack* s = t_ownStack) return s;
  platform::LockGuard guard(*g_stackLock);
  ThreadStack*& slot = (*g_stacks)[threadId];
  if (!slot) {
    slot = new ThreadStack;
    slot->threadId = threadId;
  } else {
    // Only a thread makes its own entry, so this one belonged to an ended thread whose id
    // the system has given again: whatever it left on its stack is not ours.
    slot->Clear();
  }
  t_ownStack = slot;
  return slot;
}

ThreadStack* FindStack(uint64_t threadId) {
  platform::LockGuard guard(*g_stackLock);
  auto it = g_stacks->find(threadId);
  return it == g_stacks->end() ? nullptr : it->second;
}

}  // namespace kel::mono
