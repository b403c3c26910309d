// lua_stack_levels.h - steps through the call levels of a Lua thread in time linear in their number.
#pragma once
#include <cstdint>

#include "lua/lua_api.h"

namespace kel::lua {

// lua_getstack (T, level) walks down from the top, so asking for each level in turn costs
// the square of the depth. Where the runtime's records allow it, the cursor derives the next
// level's record from the current one instead: from the previous call in 5.2 to 5.4, from the
// call index in 5.1 when the stack holds no tail calls. It checks the derived records against
// lua_getstack at both ends of the stack first, and falls back to lua_getstack per level when
// they differ; either way it visits exactly the levels lua_getstack gives.
class StackLevels {
 public:
  // Positions on `level` of T; false when T has no such level.
  bool Start(lua_State* T, int level, ActivationRecord* record);
  // Moves to the next level; false past the last.
  bool Next(lua_State* T, ActivationRecord* record);
  // Makes `record` describe the current level again (another walk may have reused it).
  void Load(lua_State* T, ActivationRecord* record) const;
  int level() const { return level_; }

 private:
  bool CheckDerived(lua_State* T, ActivationRecord* record);

  int level_ = 0;
  int last_ = 0;        // derived: the last level
  bool derived_ = false;
  uintptr_t call_ = 0;  // derived: the record's private call field at level_
};

}  // namespace kel::lua
