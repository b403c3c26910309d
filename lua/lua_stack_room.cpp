// lua_stack_room.cpp - stack room without errors, and LuaJIT's slot array.
#include "lua/lua_stack_room.h"

#include <cstring>

namespace kel::lua {

namespace {

constexpr uintptr_t kJitSlot = 8;
// LuaJIT's largest stack in slots, and a margin for the slots it keeps in reserve.
constexpr uintptr_t kJitMaxSlots = 65500;
constexpr uintptr_t kJitReserve = 16;

}  // namespace

JitSlots ReadJitSlots(lua_State* T) {
  JitSlots slots;
  if (sizeof(void*) != 8) return slots;
  const unsigned char* thread = reinterpret_cast<const unsigned char*>(T);
  std::memcpy(&slots.base, thread + 32, sizeof slots.base);
  std::memcpy(&slots.top, thread + 40, sizeof slots.top);
  std::memcpy(&slots.stack, thread + 56, sizeof slots.stack);
  bool agree = slots.stack < slots.base && slots.base <= slots.top && (slots.top - slots.base) % kJitSlot == 0 &&
               (slots.top - slots.base) / kJitSlot == uintptr_t(g_lua.lua_gettop(T)) &&
               (slots.top - slots.stack) / kJitSlot < kJitMaxSlots;
  return agree ? slots : JitSlots();
}

bool StackRoom(lua_State* S, int n) {
  if (g_lua.luaJIT_setmode) {
    // Growing needs at most the slots in use plus twice n; with less left it may raise.
    // (On a build whose layout the reads do not confirm, lua_checkstack alone is left.)
    JitSlots slots = ReadJitSlots(S);
    if (slots.stack != 0 && (slots.top - slots.stack) / kJitSlot + 2 * uintptr_t(n) + kJitReserve > kJitMaxSlots)
      return false;
  }
  return g_lua.lua_checkstack(S, n) != 0;
}

}  // namespace kel::lua
