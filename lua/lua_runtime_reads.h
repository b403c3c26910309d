// lua_runtime_reads.h - what the call hook reads straight from the runtime's structures once they agree with its API.
#pragma once
#include <cstdint>

#include "lua/lua_api.h"

namespace kel::lua {

// Where the bound runtime's layout is one kel knows, the call hook reads what it asks for on
// every event straight from the runtime's structures instead of calling the API: the
// function a record is for (getinfo "f" and lua_topointer), the frame of a call's caller
// (lua_getstack level 1) and the heap in kilobytes (lua_gc count). Each read is trusted once
// it has agreed with the API on a real event; until then, and for good when it disagrees,
// the API is called.

enum class FrameReads : uint8_t { Unchecked, CallRecords, CallIndex, JitSlots, None };
enum class HeapReads : uint8_t { Unchecked, Total, TotalAndDebt, None };

enum class Check : uint8_t { Unchecked, Agrees, Differs };

struct RuntimeReads {
  FrameReads frames = FrameReads::Unchecked;
  Check jitCallers = Check::Unchecked;  // JitSlots: callers found through the frame link
  HeapReads heap = HeapReads::Unchecked;
  uint32_t globalAt = 0;  // offset of the global state's address in a thread
  uint32_t totalAt = 0;   // offset of the byte count in the global state
};
extern RuntimeReads g_reads;

namespace detail {
constexpr uintptr_t kWord = sizeof(void*);
inline uintptr_t Word(uintptr_t at) { return *reinterpret_cast<const uintptr_t*>(at); }
// LuaJIT's 64-bit slots keep an object's address in their low 47 bits.
constexpr uint64_t kJitAddress = (uint64_t(1) << 47) - 1;
// 5.1's thread keeps its call records (base, func, top, savedpc, two ints) from word 10.
inline uintptr_t CallIndexRecord(lua_State* L, uint64_t index) {
  return Word(uintptr_t(L) + 10 * kWord) + uintptr_t(index) * (4 * kWord + 8);
}
bool CheckFrameReads(lua_State* L, void* ar);
bool CheckJitCaller(lua_State* L, uint64_t derived);

// LuaJIT's 64-bit stack: the frame below a frame whose link is a return into Lua code lies
// below the base register of the call before that return position; 0 when the link is
// another kind, or the frame below is the bottom or a dummy frame (lua_getstack skips those).
inline uint64_t JitFrameBelow(lua_State* L, uint64_t frame) {
  const uintptr_t stack = Word(uintptr_t(L) + 7 * kWord);
  const uintptr_t link = Word(stack + uintptr_t(frame) * 8);
  if ((link & 3) != 0) return 0;  // a Lua frame's link is a bytecode position, 4-byte aligned
  const uint32_t call = reinterpret_cast<const uint32_t*>(link)[-1];
  const uint64_t below = frame - (2 + ((call >> 8) & 0xff));
  if (below <= 1 || below >= frame) return 0;
  if ((uint64_t(Word(stack + uintptr_t(below - 1) * 8)) & kJitAddress) == uint64_t(uintptr_t(L))) return 0;
  return below;
}
int32_t CheckHeapReads(lua_State* L);
}  // namespace detail

// Whether FrameFunction and CallerFrame may be used; checks at the first events.
inline bool FrameReadsUsable(lua_State* L, void* ar) {
  if (g_reads.frames == FrameReads::Unchecked) return detail::CheckFrameReads(L, ar);
  return g_reads.frames != FrameReads::None;
}

// Whether the reads have been checked and agreed.
inline bool FrameReadsTrusted() {
  return g_reads.frames != FrameReads::Unchecked && g_reads.frames != FrameReads::None;
}

// The function a record is for (what lua_topointer gives for it), read from its frame: 5.2
// on, the frame is a call record that begins with the function's stack slot; in 5.1 it
// indexes the thread's call records; in LuaJIT's 64-bit stack it is the slot after the
// function's. 0 when the record has no frame (5.1's lost tail-call levels).
inline uintptr_t FrameFunction(lua_State* L, const void* ar) {
  using namespace detail;
  const uint64_t frame = RecordFrame(ar);
  if (frame == 0) return 0;
  switch (g_reads.frames) {
    case FrameReads::CallRecords: return Word(Word(uintptr_t(frame)));
    case FrameReads::CallIndex: return Word(Word(CallIndexRecord(L, frame) + kWord));
    case FrameReads::JitSlots:
      return uintptr_t(uint64_t(Word(Word(uintptr_t(L) + 7 * kWord) + uintptr_t(frame - 1) * 8)) & kJitAddress);
    default: return 0;
  }
}

// The frame of the caller of a call event's function, as lua_getstack (L, 1) would give it
// (0 when there is none), where it can be read: the call record below (5.2 on), the call
// index before (5.1), the frame below a Lua caller's call (LuaJIT, once that has agreed
// with lua_getstack). False where it cannot.
inline bool CallerFrame(lua_State* L, const void* ar, uint64_t* frame) {
  const uint64_t at = RecordFrame(ar);
  switch (g_reads.frames) {
    case FrameReads::CallRecords: *frame = detail::Word(uintptr_t(at) + 2 * detail::kWord); return true;
    case FrameReads::CallIndex: *frame = at > 1 ? at - 1 : 0; return true;
    case FrameReads::JitSlots: {
      if (g_reads.jitCallers == Check::Differs) return false;
      const uint64_t below = detail::JitFrameBelow(L, at);
      if (below == 0) return false;
      if (g_reads.jitCallers == Check::Unchecked && !detail::CheckJitCaller(L, below)) return false;
      *frame = below;
      return true;
    }
    default: return false;
  }
}

// lua_gc (L, count): the runtime's heap in kilobytes, read from its global state.
inline int32_t HeapKilobytes(lua_State* L) {
  using namespace detail;
  const HeapReads kind = g_reads.heap;
  if (kind != HeapReads::Total && kind != HeapReads::TotalAndDebt) return CheckHeapReads(L);
  const uintptr_t g = Word(uintptr_t(L) + g_reads.globalAt) + g_reads.totalAt;
  uint64_t bytes = Word(g);
  if (kind == HeapReads::TotalAndDebt) bytes += Word(g + kWord);
  return int32_t(bytes >> 10);
}

}  // namespace kel::lua
