// lua_call_hook.cpp - the Lua call hook, the Lua call stack and the Lua profiler's exports.
#include "lua/lua_call_hook.h"

#include <vector>

#include "core/call_tree.h"
#include "core/forever.h"
#include "core/sample_clock.h"
#include "core/thread_profile.h"
#include "lua/lua_functions.h"
#include "lua/lua_runtime_reads.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::lua {

namespace {

// One entry per Lua function taken to be active, bottom first. The state tells a
// coroutine's entries from those of the thread that resumed it; the frame is the one the
// function was called in (RecordFrame).
struct StackEntry {
  NameId id;
  lua_State* state;
  uint64_t frame;
};
Forever<std::vector<StackEntry>> g_callStack;

// Whether the top entry is known to be the function running in its frame: set once a call
// has trimmed the stack to its real caller, cleared by any event of an unprofiled function
// (a C function such as pcall, error or resume returning, a yield, a main chunk). While it is
// set, a call from the top entry's frame and the return of that frame need no identification
// of the caller or of the returning function: no frame can have ended unseen, since every
// way out of a frame other than a return passes through such an event (the error's pcall
// returning, the yield), or else leaves the next event in another frame than the top entry's.
bool g_stackInStep = false;
// Whether frames read from records agree with lua_getstack in the bound runtime (checked
// once; a runtime built with another record layout falls back to identifying every time).
enum class FrameCheck { Unchecked, Usable, Unusable };
FrameCheck g_frameCheck = FrameCheck::Unchecked;

bool FramesUsable(lua_State* L, void* ar) {
  if (g_frameCheck == FrameCheck::Unchecked) {
    ActivationRecord record{};
    bool same = g_lua.lua_getstack(L, 0, &record) && RecordFrame(&record) == RecordFrame(ar);
    g_frameCheck = same ? FrameCheck::Usable : FrameCheck::Unusable;
  }
  return g_frameCheck == FrameCheck::Usable;
}

// The name id of the function a record is for (0: not profiled); its address in `address`.
// The reads are checked on an event's own record only: a lua_getstack record of a lower
// level would not match the top of the stack.
NameId Identify(lua_State* L, void* ar, uintptr_t* address, bool eventRecord = true) {
  if (eventRecord ? FrameReadsUsable(L, ar) : FrameReadsTrusted()) {
    if ((*address = FrameFunction(L, ar)) != 0) return IdentifyAddress(L, ar, *address);
  }
  return IdentifyFunction(L, ar, address);
}

// Whether the caller of the function a call event is for (the function at `level` on L's
// stack) is the top entry, judged by its frame.
bool CallerIsTop(lua_State* L, void* ar, int level) {
  if (!g_stackInStep || g_callStack->empty() || g_callStack->back().state != L) return false;
  uint64_t caller = 0;
  if (level == 1 && FrameReadsUsable(L, ar) && CallerFrame(L, ar, &caller)) return caller == g_callStack->back().frame;
  ActivationRecord record;
  return g_lua.lua_getstack(L, level, &record) && RecordFrame(&record) == g_callStack->back().frame;
}

int32_t g_lastMemory = 0;  // kilobytes; 0 = no reading yet
int64_t g_ownTicks = 0;    // tree mode: counter ticks between the two reads of each event

// Growth of the runtime's memory since the last reading, in kilobytes; never negative.
uint32_t SampleMemory(lua_State* L) {
  int32_t m = HeapKilobytes(L);
  int32_t previous = g_lastMemory ? g_lastMemory : m;
  g_lastMemory = m;
  int32_t growth = m - previous;
  return growth > 0 ? uint32_t(growth) : 0;
}

// Pops the top entry; nodes exist only down to kMaxLuaDepth. Returns whether a node was closed.
bool PopEntry(lua_State* L, Interval elapsed) {
  size_t depth = g_callStack->size();
  g_callStack->pop_back();
  if (depth > kMaxLuaDepth) return false;
  if (LuaTreeMode()) {
    uint32_t growth = SampleMemory(L);
    ThreadProfile* profile = GetThreadProfile(MainThread());
    if (profile->cursor) {
      profile->cursor->value += growth;
      profile->cursor->AddTime2(elapsed);
      PopToParent(profile);
    }
  } else if (LuaEngineSampleMode()) {
    KELEnginePopSample();
  }
  return true;
}

// 1-based position of the topmost entry for id, 0 when absent.
size_t TopmostPosition(NameId id) {
  for (size_t i = g_callStack->size(); i > 0; --i)
    if ((*g_callStack)[i - 1].id == id) return i;
  return 0;
}

// Whether L is the main thread of its Lua state (false when that cannot be told).
bool IsMainThread(lua_State* L) {
  if (!g_lua.lua_pushthread) return false;
  bool main = g_lua.lua_pushthread(L) != 0;
  g_lua.lua_settop(L, -2);
  return main;
}

// Drops entries whose functions are no longer on L's stack: the first profiled function
// from level `from` down is the real caller. When a coroutine's stack ends first, the
// entries of the thread that resumed it stay; when the main thread's does, nothing is
// active any more (a suspended coroutine's entries included).
void TrimToCaller(lua_State* L, int from) {
  size_t n = g_callStack->size();
  if (n == 0) return;
  size_t keep = 0;
  bool found = false;
  ActivationRecord record;
  for (int level = from; g_lua.lua_getstack(L, level, &record); ++level) {
    uintptr_t address = 0;
    if (NameId id = Identify(L, &record, &address, false)) {
      size_t at = TopmostPosition(id);
      keep = at ? at : n + 1;
      found = true;
      break;
    }
  }
  if (!found && !IsMainThread(L)) {
    for (size_t i = n; i > 0; --i)
      if ((*g_callStack)[i - 1].state != L) {
        keep = i;
        break;
      }
  }
  while (g_callStack->size() > keep) PopEntry(L, 0);
}

void OnCall(lua_State* L, void* ar, NameId id, uintptr_t address, Interval elapsed, int trimFrom) {
  uint64_t frame = RecordFrame(ar);
  if (!CallerIsTop(L, ar, trimFrom)) TrimToCaller(L, trimFrom);
  g_callStack->push_back({id, L, frame});
  g_stackInStep = true;
  if (g_callStack->size() > kMaxLuaDepth) return;
  if (LuaTreeMode()) {
    uint32_t growth = SampleMemory(L);
    ThreadProfile* profile = GetThreadProfile(MainThread());
    if (profile->cursor) {
      profile->cursor->value += growth;
      profile->cursor->AddTime2(elapsed);
    }
    PrepareTemplate(profile, id, true);
    MonoMethodCallNode* parent = profile->cursor ? profile->cursor : &profile->cpuTree.root;
    MonoMethodCallNode* last = LastNode(address);
    MonoMethodCallNode* hint = last;
    MonoMethodCallNode* child = FindOrCreateChildHinted(parent, &profile->pushTemplate, &hint);
    if (child != last) RememberNode(address, child);
    profile->cursor = child;
    if (child) child->count += 1;
  } else if (LuaEngineSampleMode()) {
    KELEnginePushSample(NameOf(id));
  }
}

void OnReturn(lua_State* L, NameId id, Interval elapsed) {
  size_t at = TopmostPosition(id);
  g_stackInStep = false;
  if (at == 0) return;  // e.g. after an error unwound it: the next call trims
  while (g_callStack->size() >= at)
    if (PopEntry(L, elapsed)) elapsed = 0;
}

// A tail call replaces its caller's frame. 5.4 has removed the caller when the hook runs;
// 5.2 and 5.3 still show it at level 1, so the real caller is looked for below it.
// The time since the last event was the replaced caller's.
void OnTailCall(lua_State* L, void* ar, NameId id, uintptr_t address, Interval elapsed) {
  if (LuaTreeMode() && g_callStack->size() <= kMaxLuaDepth) {
    if (ThreadProfile* profile = GetThreadProfile(MainThread()); profile->cursor) profile->cursor->AddTime2(elapsed);
  }
  g_stackInStep = false;  // the replaced frame ended without a return
  OnCall(L, ar, id, address, 0, g_lua.generation == Generation::Later ? 2 : 1);
}

// The return of the top entry's frame, while the stack is in step: the top entry returns.
bool ReturnOfTop(lua_State* L, void* ar) {
  return g_stackInStep && !g_callStack->empty() && g_callStack->back().state == L &&
         g_callStack->back().frame == RecordFrame(ar);
}

// How an event ends. Restart: a node was charged, the next interval starts now. RunOn: the
// event was of a function without info (a C function, a main chunk), so nothing was charged
// and the interval runs on to the next event, but without the time this hook just spent, so
// that kel's own work on the calls of C functions is not charged to the Lua function making
// them. Either way what the hook did since its first read is its own cost, charged to no node.
enum class EventEnd { Restart, RunOn };

// Everything between the event's two counter reads. Kept out of line so that the hook itself
// does as little as it can before its first read and after its last: a hooked game pays
// that part on every event, C functions' included, as time of the Lua function running.
[[gnu::noinline]] EventEnd OnEvent(lua_State* L, void* ar, Interval elapsed) {
  int event = RecordInt(ar, g_record.event);
  bool tail = event == kHookTail;
  if (tail && g_lua.generation == Generation::Earlier) {
    // 5.1 and LuaJIT: the return of a frame that a tail call replaced, with no function
    // to identify. Its entries are those above the real caller.
    g_stackInStep = false;
    TrimToCaller(L, 1);
    return EventEnd::RunOn;
  }
  if (!FramesUsable(L, ar)) g_stackInStep = false;
  if (event != kHookCall && !tail && ReturnOfTop(L, ar)) {
    PopEntry(L, elapsed);
    return EventEnd::Restart;
  }
  uintptr_t address = 0;
  NameId id = Identify(L, ar, &address);
  if (!id) {
    g_stackInStep = false;
    return EventEnd::RunOn;
  }
  if (tail) OnTailCall(L, ar, id, address, elapsed);
  else if (event == kHookCall) OnCall(L, ar, id, address, elapsed, 1);
  else OnReturn(L, id, elapsed);
  return EventEnd::Restart;
}

}  // namespace

double LuaHookOwnSeconds() { return double(g_ownTicks) / double(g_sampleClock.frequency); }

void LuaCallHook(lua_State* L, void* ar) {
  if (!L || !ar || platform::CurrentThreadId() != MainThread()) return;
  if (!LuaTreeMode()) {
    if (OnEvent(L, ar, 0) == EventEnd::Restart) RestartClock();
    return;
  }
  SampleClock& clock = g_sampleClock;
  if (OnEvent(L, ar, ElapsedInterval()) == EventEnd::Restart) {
    RestartClock();
    g_ownTicks += clock.last - clock.now;
  } else {
    int64_t own = platform::PerformanceCounter() - clock.now;
    clock.last += own;  // as if no time had passed
    g_ownTicks += own;
  }
}

}  // namespace kel::lua

using namespace kel;
using namespace kel::lua;

KEL_EXPORT bool StartLuaOn(const char* luaPath, uint8_t engineSamples, uint8_t luaTree) {
  if (BindLua(luaPath)) g_started.store(true);
  LuaProfileMode = kLuaOff;
  mainThreadId.store(platform::CurrentThreadId());
  if (luaTree) LuaProfileMode = kLuaTree;
  else if (engineSamples) LuaProfileMode = kLuaEngineSamples;
  if (LuaTreeMode()) {
    GetThreadProfile(MainThread())->cpuTree.longFormat = 1;
    RestartClock();
  }
  return Started();
}

KEL_EXPORT void DoLuaHook(void* luaState, uint8_t enable) {
  if (!luaState || !Started() || !LuaProfilingOn() || !HookUsable()) return;
  auto* L = static_cast<lua_State*>(luaState);
  g_stackInStep = false;  // frames may come and go unseen while the hook is off
  if (enable) WatchFunctionLifetimes(L);
  g_lua.lua_sethook(L, LuaCallHook, enable ? kMaskCall | kMaskReturn : 0, 0);
  if (!enable) StopWatchingFunctionLifetimes(L);
}

KEL_EXPORT int32_t GetLuaMemory(void* luaState) {
  if (!luaState || !LuaBound() || !g_lua.lua_gc) return 0;
  return Gc(static_cast<lua_State*>(luaState), kGcCount);
}
