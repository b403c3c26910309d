// lua_stack_levels.cpp - the level cursor: derived records checked against lua_getstack.
#include "lua/lua_stack_levels.h"

#include <cstring>

namespace kel::lua {

namespace {

// Stacks shallower than this are walked with lua_getstack per level; deeper ones have this
// many derived levels compared with lua_getstack before the rest is trusted.
constexpr int kCheckedLevels = 32;

// The record's private call field follows short_src (60 bytes by default): an index into
// the call array in 5.1 (LuaJIT packs a frame offset there), a call pointer later.
bool CallIsIndex() { return g_lua.generation == Generation::Earlier; }

size_t CallOffset() {
  size_t end = g_record.shortSrc + 60;
  size_t align = CallIsIndex() ? alignof(int) : alignof(void*);
  return (end + align - 1) / align * align;
}

uintptr_t ReadCall(const ActivationRecord* record) {
  if (CallIsIndex()) {
    int index;
    std::memcpy(&index, record->bytes + CallOffset(), sizeof index);
    return uintptr_t(unsigned(index));
  }
  void* call;
  std::memcpy(&call, record->bytes + CallOffset(), sizeof call);
  return reinterpret_cast<uintptr_t>(call);
}

void WriteCall(ActivationRecord* record, uintptr_t call) {
  if (CallIsIndex()) {
    int index = int(call);
    std::memcpy(record->bytes + CallOffset(), &index, sizeof index);
    return;
  }
  void* pointer = reinterpret_cast<void*>(call);
  std::memcpy(record->bytes + CallOffset(), &pointer, sizeof pointer);
}

// The call below `call`: the previous entry of the array, or the link that follows the
// function and top pointers of a call record. Only ever applied to checked calls.
uintptr_t Below(uintptr_t call) {
  if (CallIsIndex()) return call - 1;
  return reinterpret_cast<const uintptr_t*>(call)[2];
}

// Whether `call` is a level: every call but the thread's base one.
bool IsLevel(uintptr_t call) { return CallIsIndex() ? call > 0 : Below(call) != 0; }

}  // namespace

bool StackLevels::Start(lua_State* T, int level, ActivationRecord* record) {
  level_ = level;
  derived_ = false;
  if (!g_lua.lua_getstack(T, level, record)) return false;
  derived_ = CheckDerived(T, record);
  return true;
}

bool StackLevels::CheckDerived(lua_State* T, ActivationRecord* record) {
  ActivationRecord probe;
  if (!g_lua.lua_getstack(T, level_ + kCheckedLevels, &probe)) return false;
  uintptr_t call = ReadCall(record);
  for (int k = 1; k <= kCheckedLevels; ++k) {
    if (!IsLevel(call)) return false;
    uintptr_t below = Below(call);
    if (!g_lua.lua_getstack(T, level_ + k, &probe) || ReadCall(&probe) != below) return false;
    call = below;
  }
  int last = level_ + kCheckedLevels;
  while (IsLevel(call) && IsLevel(Below(call))) {
    call = Below(call);
    ++last;
  }
  if (!g_lua.lua_getstack(T, last, &probe) || ReadCall(&probe) != call) return false;
  if (g_lua.lua_getstack(T, last + 1, &probe)) return false;
  last_ = last;
  call_ = ReadCall(record);
  return true;
}

bool StackLevels::Next(lua_State* T, ActivationRecord* record) {
  ++level_;
  if (!derived_) return g_lua.lua_getstack(T, level_, record);
  if (level_ > last_) return false;
  call_ = Below(call_);
  WriteCall(record, call_);
  return true;
}

void StackLevels::Load(lua_State* T, ActivationRecord* record) const {
  if (derived_) WriteCall(record, call_);
  else g_lua.lua_getstack(T, level_, record);
}

}  // namespace kel::lua
