// lua_functions.h - which Lua functions are profiled, and under what display name.
#pragma once
#include "lua/lua_hook.h"

namespace kel::lua {

// The info of the function an activation record describes (filled for a hook event or by
// lua_getstack), or null for functions that are never profiled: C functions, main chunks,
// "__index"/"__newindex" handlers, functions without a line or a name and source.
LuaFunctionInfo* IdentifyFunction(lua_State* L, void* ar);

inline NameId NameIdOf(LuaFunctionInfo* info) {
  if (info->id == 0) info->id = Intern(info->displayName.c_str());
  return info->id;
}

}  // namespace kel::lua
