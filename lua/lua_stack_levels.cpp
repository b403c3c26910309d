// lua_stack_levels.cpp - the level cursor: records derived per runtime, checked against lua_getstack.
#include "lua/lua_stack_levels.h"

#include <cstring>

#include "lua/lua_stack_room.h"

namespace kel::lua {

namespace {

using Mode = StackLevels::Mode;
using Place = StackLevels::Place;

// Stacks shallower than this are walked with lua_getstack per level; deeper ones have this
// many derived levels compared with lua_getstack before the rest is trusted.
constexpr int kCheckedLevels = 32;

// The record's private call field follows short_src (60 bytes by default): an int in 5.1
// (a call index) and LuaJIT (frame size << 16 | frame slot), a call pointer later.
bool CallIsInt() { return g_lua.generation == Generation::Earlier; }

size_t CallOffset() {
  size_t end = g_record.shortSrc + 60;
  size_t align = CallIsInt() ? alignof(int) : alignof(void*);
  return (end + align - 1) / align * align;
}

uintptr_t ReadCall(const ActivationRecord* record) {
  if (CallIsInt()) {
    int index;
    std::memcpy(&index, record->bytes + CallOffset(), sizeof index);
    return uintptr_t(unsigned(index));
  }
  void* call;
  std::memcpy(&call, record->bytes + CallOffset(), sizeof call);
  return reinterpret_cast<uintptr_t>(call);
}

void WriteCall(ActivationRecord* record, uintptr_t call) {
  if (CallIsInt()) {
    int index = int(unsigned(call));
    std::memcpy(record->bytes + CallOffset(), &index, sizeof index);
    return;
  }
  void* pointer = reinterpret_cast<void*>(call);
  std::memcpy(record->bytes + CallOffset(), &pointer, sizeof pointer);
}

// 5.2 to 5.4: a call record starts with its function and top, then the call below it; the
// thread's base call, which is no level, has none below.
uintptr_t Below(uintptr_t call) { return reinterpret_cast<const uintptr_t*>(call)[2]; }

// LuaJIT, 64-bit object layout: 8-byte slots; a frame's link slot holds the caller's bytecode
// position (low bits 0, Lua frames) or a byte delta to the frame below tagged in its low 3
// bits (3: the pseudo-frame under a vararg function); the slot before it holds the function.
constexpr uintptr_t kSlot = 8;
uint64_t Link(uintptr_t frame) { return *reinterpret_cast<const uint64_t*>(frame); }
bool IsVararg(uintptr_t frame) { return (Link(frame) & 7) == 3; }
bool IsDummy(uintptr_t frame, lua_State* T) {
  uint64_t function = *reinterpret_cast<const uint64_t*>(frame - kSlot) & ((uint64_t(1) << 47) - 1);
  return function == reinterpret_cast<uintptr_t>(T);
}
uintptr_t FrameBelow(uintptr_t frame) {
  uint64_t link = Link(frame);
  if ((link & 3) == 0) {  // the call instruction before the return position names the base
    uint32_t call = reinterpret_cast<const uint32_t*>(uintptr_t(link))[-1];
    return frame - kSlot * (2 + ((call >> 8) & 0xff));
  }
  return frame - uintptr_t(link & ~uint64_t(7));
}

uintptr_t JitStack(lua_State* T) { return ReadJitSlots(T).stack; }

// LuaJIT keeps frames in the slot array, which moves when the stack grows (as it may while
// the walk pushes locals), so a place there is held as slot numbers.
bool FromCall(Mode mode, uintptr_t call, Place& place) {
  place.at = call;
  if (mode != Mode::JitFrames) return true;
  place.at = call & 0xffff;
  place.above = place.at + (call >> 16);
  return true;
}

uintptr_t CallOf(Mode mode, const Place& place) {
  if (mode != Mode::JitFrames) return place.at;
  return (place.above - place.at) << 16 | place.at;
}

// Moves to the next level: 1, or 0 past the last, or -1 when the stack holds what the
// derived walk does not follow (LuaJIT's dummy frames).
int Step(Mode mode, lua_State* T, Place& place) {
  switch (mode) {
    case Mode::CallList: {
      uintptr_t below = Below(place.at);
      if (Below(below) == 0) return 0;
      place.at = below;
      return 1;
    }
    case Mode::CallIndex:
      if (place.at <= 1) return 0;
      place.at -= 1;
      return 1;
    default: {
      // A vararg pseudo-frame counts as its function's level, so the frame under it is no
      // level of its own.
      uintptr_t stack = JitStack(T);
      if (stack == 0) return -1;
      uintptr_t frame = stack + kSlot * place.at, above;
      int passed = 0;
      do {
        passed += IsVararg(frame) ? 0 : 1;
        above = frame;
        frame = FrameBelow(frame);
        if (frame <= stack + kSlot) return 0;
        if (IsDummy(frame, T)) return -1;
      } while (passed == 0);
      place.at = (frame - stack) / kSlot;
      place.above = (above - stack) / kSlot;
      return 1;
    }
  }
}

}  // namespace

bool StackLevels::Start(lua_State* T, int level, ActivationRecord* record) {
  level_ = level;
  mode_ = Mode::PerLevel;
  if (!g_lua.lua_getstack(T, level, record)) return false;
  CheckDerived(T, record);
  return true;
}

bool StackLevels::CheckDerived(lua_State* T, const ActivationRecord* record) {
  ActivationRecord probe;
  if (!g_lua.lua_getstack(T, level_ + kCheckedLevels, &probe)) return false;
  Mode mode = Mode::CallList;
  if (CallIsInt()) {
    g_lua.lua_getstack(T, level_ + 1, &probe);
    mode = ReadCall(&probe) >= 65536 ? Mode::JitFrames : Mode::CallIndex;
  }
  uintptr_t first = ReadCall(record);
  Place place;
  if (mode == Mode::JitFrames && JitStack(T) == 0) return false;
  FromCall(mode, first, place);
  for (int k = 1; k <= kCheckedLevels; ++k) {
    if (Step(mode, T, place) != 1) return false;
    if (!g_lua.lua_getstack(T, level_ + k, &probe) || ReadCall(&probe) != CallOf(mode, place)) return false;
  }
  int last = level_ + kCheckedLevels;
  for (Place next = place;;) {
    int moved = Step(mode, T, next);
    if (moved < 0) return false;
    if (moved == 0) break;
    place = next;
    ++last;
  }
  if (!g_lua.lua_getstack(T, last, &probe) || ReadCall(&probe) != CallOf(mode, place)) return false;
  if (g_lua.lua_getstack(T, last + 1, &probe)) return false;
  FromCall(mode, first, place_);
  mode_ = mode;
  last_ = last;
  return true;
}

bool StackLevels::Next(lua_State* T, ActivationRecord* record) {
  ++level_;
  if (mode_ == Mode::PerLevel) return g_lua.lua_getstack(T, level_, record);
  if (level_ > last_) return false;
  if (Step(mode_, T, place_) != 1) return false;
  WriteCall(record, CallOf(mode_, place_));
  return true;
}

void StackLevels::Load(lua_State* T, ActivationRecord* record) const {
  if (mode_ == Mode::PerLevel) g_lua.lua_getstack(T, level_, record);
  else WriteCall(record, CallOf(mode_, place_));
}

}  // namespace kel::lua
