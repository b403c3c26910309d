// lua_runtime_reads.cpp - the checks that let the call hook read the runtime's structures.
#include "lua/lua_runtime_reads.h"

#include "lua/lua_stack_room.h"
#include "platform/memory_probe.h"

namespace kel::lua {

RuntimeReads g_reads;

namespace {

using detail::kWord;
using detail::Word;

constexpr int kGcCountBytes = 4;  // lua_gc: the heap's bytes below a kilobyte

// A word at an address taken from the runtime's structures before their layout is
// confirmed: a runtime built another way leaves garbage there, which must fail the check,
// not fault in the game. Once a layout agrees, the hook reads the same chain directly.
bool Peek(uintptr_t at, uintptr_t* word) {
  return platform::ReadMemory(reinterpret_cast<const void*>(at), word, sizeof *word);
}

// FrameFunction as the candidate layout gives it, every pointer followed through Peek.
// False where a read fails or the layout has no such read.
bool CheckedFunction(lua_State* L, void* ar, FrameReads candidate, uintptr_t* function) {
  const uint64_t frame = RecordFrame(ar);
  uintptr_t slot = 0;
  switch (candidate) {
    case FrameReads::CallRecords: return Peek(uintptr_t(frame), &slot) && Peek(slot, function);
    case FrameReads::CallIndex:
      return Peek(detail::CallIndexRecord(L, frame) + kWord, &slot) && Peek(slot, function);
    case FrameReads::JitSlots:
      if (!Peek(Word(uintptr_t(L) + 7 * kWord) + uintptr_t(frame - 1) * 8, &slot)) return false;
      *function = uintptr_t(uint64_t(slot) & detail::kJitAddress);
      return true;
    default: return false;
  }
}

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
    uintptr_t function = 0;
    same = RecordFrame(ar) != 0 && CheckedFunction(L, ar, candidate, &function) &&
           reinterpret_cast<uintptr_t>(g_lua.lua_topointer(L, -1)) == function;
    g_lua.lua_settop(L, -2);
    uintptr_t caller = 0;
    if (same && candidate == FrameReads::CallRecords)
      same = Peek(uintptr_t(RecordFrame(ar)) + 2 * kWord, &caller) && caller == RecordFrame(&below);
    else if (same && candidate == FrameReads::CallIndex)
      same = (RecordFrame(ar) > 1 ? RecordFrame(ar) - 1 : 0) == RecordFrame(&below);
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
    uintptr_t g = Word(uintptr_t(L) + h.globalAt), seen[2] = {}, count[2] = {};
    if (!Peek(g + h.allocAt, &seen[0]) || !Peek(g + h.allocAt + kWord, &seen[1])) continue;
    if (seen[0] != reinterpret_cast<uintptr_t>(alloc) || seen[1] != uintptr_t(ud)) continue;
    if (!Peek(g + h.totalAt, &count[0]) || !Peek(g + h.totalAt + kWord, &count[1])) continue;
    uint64_t bytes = count[0] + (h.kind == HeapReads::TotalAndDebt ? count[1] : 0);
    if (int32_t(bytes >> 10) != kilobytes || int32_t(bytes & 0x3ff) != below) continue;
    g_reads.heap = h.kind;
    g_reads.globalAt = h.globalAt;
    g_reads.totalAt = h.totalAt;
    break;
  }
  return kilobytes;
}

}  // namespace kel::lua
