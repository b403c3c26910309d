// lua_stack_levels.h - steps through the call levels of a Lua thread in time linear in their number.
#pragma once
#include <cstdint>

#include "lua/lua_api.h"

namespace kel::lua {

// lua_getstack (T, level) walks down from the top, so asking for each level in turn costs
// the square of the depth. Where the runtime's records allow it, the cursor derives the next
// level's record from the current one instead: from the previous call in 5.2 to 5.4, from the
// call index in 5.1 when the stack holds no tail calls, from the frame links in LuaJIT's
// 64-bit stack. On stacks deeper than a few dozen levels it first compares derived records
// with lua_getstack's at the top and at the bottom, and steps with lua_getstack per level
// when any differs; either way it visits exactly the levels lua_getstack gives.
class StackLevels {
 public:
  // Positions on `level` of T; false when T has no such level.
  bool Start(lua_State* T, int level, ActivationRecord* record);
  // Moves to the next level; false past the last.
  bool Next(lua_State* T, ActivationRecord* record);
  // Makes `record` describe the current level again (another walk may have reused it).
  void Load(lua_State* T, ActivationRecord* record) const;

  // Where a derived walk stands: a call pointer, a call index, or the slots of a frame and
  // of the frame visited before it.
  struct Place {
    uintptr_t at = 0, above = 0;
  };
  enum class Mode : uint8_t { PerLevel, CallList, CallIndex, JitFrames };

 private:
  bool CheckDerived(lua_State* T, const ActivationRecord* record);

  int level_ = 0;
  int last_ = 0;  // derived: the last level
  Mode mode_ = Mode::PerLevel;
  Place place_;
};

}  // namespace kel::lua
