// lua_runtime_reads.cpp - the checks that let the call hook read the runtime's structures.
#include "lua/lua_runtime_reads.h"

#include "lua/lua_stack_room.h"

namespace kel::lua {

RuntimeReads g_reads;

namespace {

using detail::kWord;
using detail::Word;

constexpr int kGcCountBytes = 4;  // lua_gc: the heap's bytes below a kilobyte

// Whether a record's frame is what lua_getstack gives for the same level.
bool SameFrameAsStack(lua_State* L, void* ar) {
  ActivationRecord record{};
  return g_lua.lua_getstack(L, 0, &record) && RecordFrame(&record) == RecordFrame(ar);
}

// The layout whose reads are checked. 5.1 and LuaJIT first confirm the thread's fields
// without following a pointer: 5.1's current call record, LuaJIT's stack against lua_gettop.
FrameReads FrameCandidate(lua_State* L, void* ar) {
  if (!SameFrameAsStack(L, ar)) return FrameReads::None;
  if (g_lua.generation != Generation::Earlier) return g_record.framePointer ? FrameReads::CallRecords : FrameReads::None;
  if (kWord != 8) return FrameReads::None;
  if (g_lua.luaJIT_setmode) return ReadJitSlots(L).stack != 0 ? FrameReads::JitSlots : FrameReads::None;
  return Word(uintptr_t(L) + 5 * kWord) == detail::CallIndexRecord(L, RecordFrame(ar)) ? FrameReads::CallIndex
                                                                                         : FrameReads::None;
}

// 64-bit layouts: where a thread points to its global state, where that holds the allocator
// and the byte count, and whether the count is the sum of two fields (5.2 on: total and
// debt). LuaJIT's global state gained fields in front of the allocator over its versions.
struct HeapLayout {
  Generation generation;
  bool jit;
  uint32_t globalAt, allocAt, totalAt;
  HeapReads kind;
};
constexpr HeapLayout kHeapLayouts[] = {
    {Generation::Later, false, 24, 0, 16, HeapReads::TotalAndDebt},
    {Generation::Lua54, false, 24, 0, 16, HeapReads::TotalAndDebt},
    {Generation::Earlier, false, 32, 16, 120, HeapReads::Total},
    {Generation::Earlier, true, 16, 0, 16, HeapReads::Total},
    {Generation::Earlier, true, 16, 16, 32, HeapReads::Total},
};

}  // namespace

bool detail::CheckFrameReads(lua_State* L, void* ar) {
  FrameReads candidate = FrameCandidate(L, ar);
  ActivationRecord below;
  if (candidate != FrameReads::None && !g_lua.lua_getstack(L, 1, &below)) return false;  // judged at a later event
  g_reads.frames = candidate;
  bool same = candidate != FrameReads::None && g_lua.lua_getinfo(L, "f", ar) != 0;
  if (same) {
    same = reinterpret_cast<uintptr_t>(g_lua.lua_topointer(L, -1)) == FrameFunction(L, ar);
    g_lua.lua_settop(L, -2);
    uint64_t caller = 0;
    if (same && candidate != FrameReads::JitSlots && CallerFrame(L, ar, &caller)) same = caller == RecordFrame(&below);
  }
  if (!same) g_reads.frames = FrameReads::None;
  return same;
}

bool detail::CheckJitCaller(lua_State* L, uint64_t derived) {
  ActivationRecord below;
  bool same = g_lua.lua_getstack(L, 1, &below) && RecordFrame(&below) == derived;
  g_reads.jitCallers = same ? Check::Agrees : Check::Differs;
  return same;
}

int32_t detail::CheckHeapReads(lua_State* L) {
  int32_t kilobytes = Gc(L, kGcCount);
  if (g_reads.heap != HeapReads::Unchecked || kilobytes < 0) return kilobytes;  // < 0: 5.4 inside a finalizer
  int32_t below = Gc(L, kGcCountBytes);
  void* ud = nullptr;
  Alloc alloc = g_lua.lua_getallocf ? g_lua.lua_getallocf(L, &ud) : nullptr;
  g_reads.heap = HeapReads::None;
  if (kWord != 8 || !alloc) return kilobytes;
  for (const HeapLayout& h : kHeapLayouts) {
    if (h.generation != g_lua.generation || h.jit != (g_lua.luaJIT_setmode != nullptr)) continue;
    uintptr_t g = Word(uintptr_t(L) + h.globalAt);
    if (Word(g + h.allocAt) != reinterpret_cast<uintptr_t>(alloc) || Word(g + h.allocAt + kWord) != uintptr_t(ud)) continue;
    uint64_t bytes = Word(g + h.totalAt) + (h.kind == HeapReads::TotalAndDebt ? Word(g + h.totalAt + kWord) : 0);
    if (int32_t(bytes >> 10) != kilobytes || int32_t(bytes & 0x3ff) != below) continue;
    g_reads.heap = h.kind;
    g_reads.globalAt = h.globalAt;
    g_reads.totalAt = h.totalAt;
    break;
  }
  return kilobytes;
}

}  // namespace kel::lua
