// lua_dump_reference.h - the object dump's walk written as plain recursion, the form it had
// before it kept its place in a work list. Tests compare the two on graphs both can walk.
#pragma once
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "lua/lua_api.h"

namespace kel::lua::test {

// Counts arrivals, not distinct objects: a table held by two fields adds 2 to kinds[1]. Slots 0
// and 3 stay zero, as no counted value has those kinds.
struct ReferenceDump {
  int32_t kinds[6] = {0, 0, 0, 0, 0, 0};
  std::map<std::string, int> edges;  // arrivals by edge name
  std::vector<std::string> order;    // edge names in the order they first arrive
};

// Each Walk method takes the value on top of the stack and leaves the stack one slot shorter, so
// callers never pop what they hand over. Counts and seen addresses build up in the object, so each
// walk needs a fresh one.
class ReferenceWalk {
 public:
  // Walks the registry of L as a dump with names on does.
  ReferenceDump Run(lua_State* L) {
    g_lua.lua_pushvalue(L, g_lua.registryIndex);
    WalkTable(L, "[registry]");
    return out_;
  }

 private:
  static int KindOf(int type) {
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

  // Counts the value before looking it up in seen_, so repeats are counted but walked once, which
  // also ends cycles. On true the value stays on the stack for the caller; on a repeat it is
  // already popped.
  bool Arrive(lua_State* S, const std::string& edge) {
    int kind = KindOf(g_lua.lua_type(S, -1));
    if (kind == 0) return false;
    out_.kinds[kind] += 1;
    if (!edge.empty() && out_.edges[edge]++ == 0) out_.order.push_back(edge);
    if (!seen_.insert(g_lua.lua_topointer(S, -1)).second) {
      Pop(S);
      return false;
    }
    return true;
  }

  // Numbers go through ToNumber because lua_tolstring would turn the key into a string in place
  // and break the lua_next loop that still needs it.
  std::string KeyName(lua_State* S, int idx) {
    char name[512];
    int type = g_lua.lua_type(S, idx);
    switch (type) {
      case kTypeNil:
        return "[nil]";
      case kTypeBoolean:
        return g_lua.lua_toboolean(S, idx) ? "[true]" : "[false]";
      case kTypeNumber:
        std::snprintf(name, sizeof name, "[%lg]", ToNumber(S, idx));
        return name;
      case kTypeString:
        std::snprintf(name, sizeof name, "%s", g_lua.lua_tolstring(S, idx, nullptr));
        return name;
      default:
        std::snprintf(name, sizeof name, "[%s:%p]", g_lua.lua_typename(S, type), g_lua.lua_topointer(S, idx));
        return name;
    }
  }

  void WalkTable(lua_State* S, const std::string& edge) {
    if (!Arrive(S, edge)) return;
    bool weakKeys = false, weakValues = false;
    if (g_lua.lua_getmetatable(S, -1)) {
      g_lua.lua_pushlstring(S, "__mode", 6);
      g_lua.lua_rawget(S, -2);
      if (g_lua.lua_isstring(S, -1)) {
        size_t length = 0;
        const char* mode = g_lua.lua_tolstring(S, -1, &length);
        weakKeys = std::memchr(mode, 'k', length);
        weakValues = std::memchr(mode, 'v', length);
      }
      // Drops the __mode value, leaving the metatable on top for WalkTable to consume.
      Pop(S);
      g_lua.luaL_checkstack(S, 20, nullptr);
      WalkTable(S, "[metatable]");
    }
    g_lua.lua_pushnil(S);
    while (g_lua.lua_next(S, -2)) {
      // The stack holds table, key, value here. With mode "k" the value is walked and the key is
      // not; with "kv" both are skipped.
      if (weakValues) Pop(S);
      else WalkValue(S, KeyName(S, -2));
      if (!weakKeys) {
        // Walks a copy, since the walk consumes it and lua_next needs the original key on top.
        g_lua.lua_pushvalue(S, -1);
        WalkValue(S, "[key]");
      }
    }
    Pop(S);
  }

  void WalkFunction(lua_State* S) {
    if (g_lua.generation == Generation::Earlier) {
      g_lua.lua_getfenv(S, -1);
      if (g_lua.lua_type(S, -1) == kTypeTable) WalkValue(S, "[environment]");
      else Pop(S);
    }
    for (int i = 1;; ++i) {
      const char* name = g_lua.lua_getupvalue(S, -1, i);
      if (!name) break;
      // C functions give their upvalues an empty name, hence the substitute.
      WalkValue(S, *name ? name : "[upvalue]");
    }
    Pop(S);
  }

  void WalkUserdata(lua_State* S) {
    if (g_lua.lua_getmetatable(S, -1)) WalkTable(S, "[metatable]");
    if (g_lua.generation == Generation::Earlier) {
      g_lua.lua_getfenv(S, -1);
      if (g_lua.lua_type(S, -1) == kTypeTable) {
        WalkTable(S, "[uservalue]");
        Pop(S);
      } else {
        // The environment was not walked, so it goes together with the userdata.
        Pop(S, 2);
      }
      return;
    }
    Pop(S);
  }

  void WalkThread(lua_State* S) {
    lua_State* T = g_lua.lua_tothread(S, -1);
    // Level 0 of the running thread is the function now executing, so its locals are skipped;
    // another thread starts at 0.
    int level = 1;
    if (T != S) {
      int n = g_lua.lua_gettop(T);
      g_lua.luaL_checkstack(T, 1, nullptr);
      for (int i = 1; i <= n; ++i) {
        // The copy goes on T's own stack, so the slot bound in WalkValue applies to each thread
        // separately.
        g_lua.lua_pushvalue(T, i);
        WalkValue(T, "[" + std::to_string(i) + "]");
      }
      level = 0;
    }
    ActivationRecord record;
    for (; g_lua.lua_getstack(T, level, &record); ++level) {
      g_lua.lua_getinfo(T, "Sl", &record);
      for (int c = 1;; ++c) {
        const char* local = g_lua.lua_getlocal(T, &record, c);
        if (!local) break;
        char name[128];
        std::snprintf(name, sizeof name, "%s : %s:%d", local, RecordShortSrc(&record),
                      RecordInt(&record, g_record.currentline));
        WalkValue(T, name);
      }
    }
    Pop(S);
  }

  void WalkValue(lua_State* S, const std::string& edge) {
    g_lua.luaL_checkstack(S, 20, nullptr);
    // Checked before Arrive, so dropped values are not counted. A thread with 2999 slots reaches
    // 3000 with the pushed copy and is walked; with 3000 slots every copy is dropped.
    if (g_lua.lua_gettop(S) > 3000) return Pop(S);
    switch (g_lua.lua_type(S, -1)) {
      case kTypeTable:
        return WalkTable(S, edge);
      case kTypeThread:
        if (Arrive(S, edge)) WalkThread(S);
        return;
      case kTypeFunction:
        if (Arrive(S, edge)) WalkFunction(S);
        return;
      case kTypeUserdata:
        if (Arrive(S, edge)) WalkUserdata(S);
        return;
      default:
        Pop(S);
    }
  }

  ReferenceDump out_;
  std::unordered_set<const void*> seen_;
};

}  // namespace kel::lua::test
