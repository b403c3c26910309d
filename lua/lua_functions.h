// lua_functions.h - which Lua functions are profiled, and under what display name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/call_tree.h"
#include "lua/lua_call_hook.h"

namespace kel::lua {

// The name id of the display name ("name@short_src:linedefined", interned) of the function
// an activation record describes (filled for a hook event or by lua_getstack), or 0 for
// functions that are never profiled: C functions, main chunks, "__index"/"__newindex"
// handlers, functions without a line or a name and source. A function already seen at its
// address costs one getinfo "f" and a table lookup.
// `at`, when given, receives the function's address.
NameId IdentifyFunction(lua_State* L, void* ar, uintptr_t* at = nullptr);
// The same for a function whose address (not 0) the caller has read from the record's frame.
NameId IdentifyAddress(lua_State* L, void* ar, uintptr_t address);

// The node the function at address was last entered as, or null (not cached, or not yet
// entered): most calls come from where the last one came from, so it is tried first.
MonoMethodCallNode* LastNode(uintptr_t address);
// Records node as the one the function at address was entered as.
void RememberNode(uintptr_t address, MonoMethodCallNode* node);

// While the hook is on a state, kel's allocator sits in front of the state's own so that a
// freed function leaves the cache before a function at its address can be identified.
// Stopping restores the state's allocator and empties the cache of addresses (display names
// and ids stay).
void WatchFunctionLifetimes(lua_State* L);
void StopWatchingFunctionLifetimes(lua_State* L);
// Functions cached by address (for tests: bounded by the functions alive).
size_t CachedFunctionCount();

}  // namespace kel::lua
