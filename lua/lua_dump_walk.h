// lua_dump_walk.h - the walk of a Lua object graph, counting arrivals by kind and edge name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lua/lua_api.h"
#include "lua/lua_stack_levels.h"
#include "lua/lua_visited_set.h"

namespace kel::lua {

// One dump's walk. The objects being walked stay on the Lua stacks exactly as a recursive
// walk would keep them, but the walk's own place in each object lives in a work list on the
// heap, so any depth of nesting costs the same native stack. Nothing here raises a Lua error:
// a value for which a Lua stack has no room is dropped unwalked.
class DumpWalk {
 public:
  explicit DumpWalk(bool recordNames) : recordNames_(recordNames) {}

  // Walks the table on top of S (popping it) and everything reached from it.
  void Run(lua_State* S, const char* edge);

  int32_t kinds[6] = {0, 0, 0, 0, 0, 0};
  std::vector<int32_t> edgeCounts;  // by edge-name id - kEdgeGroupId - 1; 0 when not reached

 private:
  enum class Step : uint8_t {
    TableStart,
    TableFirst,
    TableNext,
    TableKey,  // table: metatable, then each pair
    FunctionEnv,
    FunctionUpvalue,  // function: environment, upvalues
    UserdataMeta,
    UserdataValue,
    PopOne,  // userdata: metatable, user value
    ThreadSlot,
    ThreadLevel,
    ThreadLocal,  // thread: stack slots, then each level's locals
  };
  struct Frame {
    lua_State* S;  // the state holding the object
    Step step;
    bool weakKeys, weakValues;
    int index;  // next upvalue, slot or local
    int limit;  // upvalues that are checked before they are read; slots of a thread
  };
  // A thread frame's place among the levels of its thread.
  struct ThreadPlace {
    lua_State* T;
    StackLevels levels;
    uint32_t ticket;  // which level the shared record holds
    int line;
    std::string source;
  };

  void WalkValue(lua_State* S, const char* edge);
  void WalkTable(lua_State* S, const char* edge);
  bool Arrive(lua_State* S, const char* edge);
  void CountEdge(const char* edge);
  void Begin(lua_State* S, Step step) { frames_.push_back({S, step, false, false, 1, 0}); }
  void Finish(lua_State* S);

  void StepTable(Frame& f);
  void StepFunction(Frame& f);
  void StepUserdata(Frame& f);
  void BeginFunction(lua_State* S);
  void BeginThread(lua_State* S);
  void EndThread(lua_State* S);
  void StepThread(Frame& f);
  void EnterLevel(ThreadPlace& place);
  const char* KeyName(lua_State* S, int idx);

  VisitedSet visited_;
  bool recordNames_;
  std::vector<Frame> frames_;
  std::vector<ThreadPlace> threads_;
  ActivationRecord record_;  // shared by every thread frame; see ThreadPlace::ticket
  uint32_t recordTicket_ = 0, tickets_ = 0;
  char name_[512];
};

}  // namespace kel::lua
