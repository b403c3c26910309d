// lua_dump_walk.cpp - the dump's walk: a loop over a work list of partly walked objects.
#include "lua/lua_dump_walk.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lua/lua_dump_names.h"
#include "lua/lua_stack_room.h"

namespace kel::lua {

namespace {

// A value reached while its state's stack holds more than this is dropped unwalked.
constexpr int kMaxWalkedStack = 3000;
// Room each step makes on a stack before it pushes.
constexpr int kRoom = 20;

// Kind code of a Lua type: 1 table, 2 function, 4 thread, 5 userdata; 0 for the rest.
int KindOf(int type) {
  switch (type) {
    case kTypeTable:
      return 1;
    case kTypeFunction:
      return 2;
    case kTypeThread:
      return 4;
    case kTypeUserdata:
      return 5;
    default:
      return 0;
  }
}

void Pop(lua_State* S, int n = 1) { g_lua.lua_settop(S, -1 - n); }

// "[%lg]" of a number key. An integer below 10^6 in magnitude prints as its digits alone
// under %lg, so the common array index skips the floating-point formatter.
void NumberKeyName(double value, char* out, size_t size) {
  bool small = value > -1e6 && value < 1e6 && value == double(int32_t(value));
  if (!small || (value == 0 && std::signbit(value))) {
    std::snprintf(out, size, "[%lg]", value);
    return;
  }
  char digits[8];
  int n = 0;
  int32_t v = int32_t(value);
  uint32_t magnitude = v < 0 ? uint32_t(-v) : uint32_t(v);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* at = out;
  *at++ = '[';
  if (v < 0) *at++ = '-';
  while (n > 0) *at++ = digits[--n];
  *at++ = ']';
  *at = 0;
}

// The number of upvalues the function on top of S was made with.
int UpvalueCount(lua_State* S) {
  ActivationRecord record;
  g_lua.lua_pushvalue(S, -1);
  g_lua.lua_getinfo(S, ">u", &record);
  // nups follows linedefined and lastlinedefined in the 5.2 to 5.4 records
  return record.bytes[g_record.linedefined + 2 * sizeof(int)];
}

}  // namespace

void DumpWalk::Run(lua_State* S, const char* edge) {
  WalkTable(S, edge);
  while (!frames_.empty()) {
    Frame& f = frames_.back();
    switch (f.step) {
      case Step::TableStart:
      case Step::TableFirst:
      case Step::TableNext:
      case Step::TableKey:
        StepTable(f);
        break;
      case Step::FunctionEnv:
      case Step::FunctionUpvalue:
        StepFunction(f);
        break;
      case Step::UserdataMeta:
      case Step::UserdataValue:
      case Step::PopOne:
        StepUserdata(f);
        break;
      default:
        StepThread(f);
        break;
    }
  }
}

void DumpWalk::CountEdge(const char* edge) {
  size_t at = size_t(EdgeId(edge) - kEdgeGroupId - 1);
  if (at >= edgeCounts.size()) edgeCounts.resize(at + 1, 0);
  edgeCounts[at] += 1;
}

// Counts the object on top of S under its edge name; true when it was not walked yet
// (it stays on S), false when it was (it is popped).
bool DumpWalk::Arrive(lua_State* S, const char* edge) {
  int kind = KindOf(g_lua.lua_type(S, -1));
  if (kind == 0) return false;
  kinds[kind] += 1;
  if (recordNames_ && edge && *edge) CountEdge(edge);
  if (!visited_.Insert(g_lua.lua_topointer(S, -1))) {
    Pop(S);
    return false;
  }
  return true;
}

void DumpWalk::Finish(lua_State* S) {
  frames_.pop_back();
  Pop(S);
}

const char* DumpWalk::KeyName(lua_State* S, int idx) {
  int type = g_lua.lua_type(S, idx);
  switch (type) {
    case kTypeNil:
      return "[nil]";
    case kTypeBoolean:
      return g_lua.lua_toboolean(S, idx) ? "[true]" : "[false]";
    case kTypeNumber:
      NumberKeyName(ToNumber(S, idx), name_, sizeof name_);
      return name_;
    case kTypeString: {
      const char* text = g_lua.lua_tolstring(S, idx, nullptr);
      std::snprintf(name_, sizeof name_, "%s", text ? text : "");
      return name_;
    }
    default:
      std::snprintf(name_, sizeof name_, "[%s:%p]", g_lua.lua_typename(S, type), g_lua.lua_topointer(S, idx));
      return name_;
  }
}

void DumpWalk::WalkValue(lua_State* S, const char* edge) {
  if (!StackRoom(S, kRoom) || g_lua.lua_gettop(S) > kMaxWalkedStack) {
    Pop(S);
    return;
  }
  switch (g_lua.lua_type(S, -1)) {
    case kTypeTable:
      WalkTable(S, edge);
      return;
    case kTypeThread:
      if (Arrive(S, edge)) BeginThread(S);
      return;
    case kTypeFunction:
      if (Arrive(S, edge)) BeginFunction(S);
      return;
    case kTypeUserdata:
      if (Arrive(S, edge)) Begin(S, Step::UserdataMeta);
      return;
    default:
      Pop(S);
      return;
  }
}

void DumpWalk::WalkTable(lua_State* S, const char* edge) {
  if (Arrive(S, edge)) Begin(S, Step::TableStart);
}

// Frames are pushed by the walks a step starts, so each step settles its own frame first.
void DumpWalk::StepTable(Frame& f) {
  lua_State* S = f.S;
  switch (f.step) {
    case Step::TableStart:
      f.step = Step::TableFirst;
      if (!g_lua.lua_getmetatable(S, -1)) return;
      g_lua.lua_pushlstring(S, "__mode", 6);
      g_lua.lua_rawget(S, -2);
      if (g_lua.lua_isstring(S, -1)) {
        size_t length = 0;
        const char* mode = g_lua.lua_tolstring(S, -1, &length);
        f.weakKeys = mode && std::memchr(mode, 'k', length);
        f.weakValues = mode && std::memchr(mode, 'v', length);
      }
      Pop(S);
      if (!StackRoom(S, kRoom)) return Pop(S);
      WalkTable(S, "[metatable]");
      return;
    case Step::TableFirst:
      g_lua.lua_pushnil(S);
      f.step = Step::TableNext;
      return;
    case Step::TableNext:
      if (!g_lua.lua_next(S, -2)) return Finish(S);
      f.step = Step::TableKey;
      // Values that are not objects are dropped uncounted by any walk, so they go unnamed.
      if (f.weakValues || KindOf(g_lua.lua_type(S, -1)) == 0) Pop(S);
      else WalkValue(S, recordNames_ ? KeyName(S, -2) : "");  // names are read only when recorded
      return;
    default:  // TableKey
      f.step = Step::TableNext;
      if (f.weakKeys || KindOf(g_lua.lua_type(S, -1)) == 0) return;  // a copy would be dropped
      g_lua.lua_pushvalue(S, -1);
      WalkValue(S, "[key]");
      return;
  }
}

void DumpWalk::BeginFunction(lua_State* S) {
  bool environments = g_lua.generation == Generation::Earlier;
  // A function still being loaded has upvalues that are not in place yet: from 5.2 on they
  // are checked before they are read.
  int checked = !environments && g_lua.lua_upvalueid ? UpvalueCount(S) : 0;
  frames_.push_back({S, environments ? Step::FunctionEnv : Step::FunctionUpvalue, false, false, 1, checked});
}

void DumpWalk::StepFunction(Frame& f) {
  lua_State* S = f.S;
  if (f.step == Step::FunctionEnv) {
    f.step = Step::FunctionUpvalue;
    g_lua.lua_getfenv(S, -1);
    if (g_lua.lua_type(S, -1) == kTypeTable) WalkValue(S, "[environment]");
    else Pop(S);
    return;
  }
  int i = f.index++;
  if (i <= f.limit && !g_lua.lua_upvalueid(S, -1, i)) return Finish(S);
  const char* name = g_lua.lua_getupvalue(S, -1, i);
  if (!name) return Finish(S);
  WalkValue(S, *name ? name : "[upvalue]");
}

void DumpWalk::StepUserdata(Frame& f) {
  lua_State* S = f.S;
  switch (f.step) {
    case Step::UserdataMeta:
      f.step = Step::UserdataValue;
      if (g_lua.lua_getmetatable(S, -1)) WalkTable(S, "[metatable]");
      return;
    case Step::UserdataValue:
      if (g_lua.generation != Generation::Earlier) return Finish(S);
      g_lua.lua_getfenv(S, -1);
      if (g_lua.lua_type(S, -1) != kTypeTable) {
        Pop(S);
        return Finish(S);
      }
      f.step = Step::PopOne;
      WalkTable(S, "[uservalue]");
      return;
    default:  // PopOne
      Finish(S);
      return;
  }
}

// A thread other than S has its stack slots walked, then its levels from 0; S itself only
// its levels from 1 (level 0 is the dump's caller).
void DumpWalk::BeginThread(lua_State* S) {
  lua_State* T = g_lua.lua_tothread(S, -1);
  if (!T) return Pop(S);
  if (T == S) {
    frames_.push_back({S, Step::ThreadLevel, false, false, 1, 0});
  } else {
    int slots = g_lua.lua_gettop(T);
    if (!StackRoom(T, 1)) return Pop(S);
    frames_.push_back({S, Step::ThreadSlot, false, false, 1, slots});
  }
  threads_.push_back({T, StackLevels(), 0, 0, std::string()});
}

void DumpWalk::EndThread(lua_State* S) {
  threads_.pop_back();
  Finish(S);
}

void DumpWalk::EnterLevel(ThreadPlace& place) {
  g_lua.lua_getinfo(place.T, "Sl", &record_);
  place.source.assign(RecordShortSrc(&record_));
  place.line = RecordInt(&record_, g_record.currentline);
  place.ticket = ++tickets_;
  recordTicket_ = place.ticket;
}

void DumpWalk::StepThread(Frame& f) {
  ThreadPlace& place = threads_.back();
  lua_State* T = place.T;
  switch (f.step) {
    case Step::ThreadSlot: {
      if (f.index > f.limit) {
        f.step = Step::ThreadLevel;
        f.index = 0;
        return;
      }
      int i = f.index++;
      g_lua.lua_pushvalue(T, i);
      std::snprintf(name_, sizeof name_, "[%d]", i);
      WalkValue(T, name_);
      return;
    }
    case Step::ThreadLevel:
      if (!place.levels.Start(T, f.index, &record_)) return EndThread(f.S);
      EnterLevel(place);
      f.step = Step::ThreadLocal;
      f.index = 1;
      return;
    default: {  // ThreadLocal
      if (recordTicket_ != place.ticket) {
        place.levels.Load(T, &record_);
        recordTicket_ = place.ticket;
      }
      const char* local = g_lua.lua_getlocal(T, &record_, f.index);
      if (!local) {
        if (!place.levels.Next(T, &record_)) return EndThread(f.S);
        EnterLevel(place);
        f.index = 1;
        return;
      }
      f.index += 1;
      std::snprintf(name_, 128, "%s : %s:%d", local, place.source.c_str(), place.line);
      WalkValue(T, name_);
      return;
    }
  }
}

}  // namespace kel::lua
