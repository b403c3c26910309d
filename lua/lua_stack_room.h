// lua_stack_room.h - room on a Lua stack, asked for in a way that never raises a Lua error.
#pragma once
#include <cstdint>

#include "lua/lua_api.h"

namespace kel::lua {

// lua_checkstack (S, n), except where the runtime would raise instead of failing: LuaJIT
// raises "stack overflow" when growing past its fixed stack size, so there the slots in use
// are checked first. False when there is no room.
bool StackRoom(lua_State* S, int n);

// LuaJIT's slot array and the thread's base and top, read from its 64-bit layout; all 0
// unless the reads agree with lua_gettop.
struct JitSlots {
  uintptr_t stack = 0, base = 0, top = 0;
};
JitSlots ReadJitSlots(lua_State* T);

}  // namespace kel::lua
