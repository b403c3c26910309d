// lua_hook.h - the Lua call hook: Lua calls as nodes of the main CPU tree or as engine samples.
#pragma once
#include <cstdint>

#include "core/name_registry.h"
#include "lua/lua_api.h"

namespace kel::lua {

// Depth up to which Lua calls are mirrored by a node or an engine sample.
constexpr size_t kMaxLuaDepth = 100;

// The hook kel installs with lua_sethook.
void LuaCallHook(lua_State* L, void* ar);
// In the Lua tree mode, the time the hook spent between the two counter reads of its
// events, summed since the process started: kel's own cost, which no node is charged with.
double LuaHookOwnSeconds();

}  // namespace kel::lua
