// lua_accuracy.h - independent figures for kel's Lua tree: call counts from a debug.sethook
// counter run separately, and the workloads both are run on.
#pragma once
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cpu_tree_reader.h"
#include "lua_test_runtime.h"

namespace kel::lua::test {

// The workload scripts in tests/lua/workloads, each defining main().
inline std::string Workload(const std::string& file) { return ReadFile(std::string(KEL_LUA_WORKLOADS) + "/" + file); }

// Counts every call of a Lua function by "short_src:linedefined", coroutines included
// (a Lua hook is per thread, so each new coroutine gets it too). Its own helpers live in the
// chunk "counter" and are left out. After CountedCalls, the global `counted` holds
// "key=count" lines in key order.
const char* const kCounterScript =
    "counts = {}\n"
    "local getinfo = debug.getinfo\n"
    "local function hook()\n"
    "  local info = getinfo(2, 'S')\n"
    "  if info.what == 'Lua' and info.short_src ~= 'counter' then\n"
    "    local key = info.short_src .. ':' .. info.linedefined\n"
    "    counts[key] = (counts[key] or 0) + 1\n"
    "  end\n"
    "end\n"
    "local create, resume = coroutine.create, coroutine.resume\n"
    "coroutine.create = function(f) local co = create(f) debug.sethook(co, hook, 'c') return co end\n"
    "local function pass(ok, ...) if not ok then error((...), 0) end return ... end\n"
    "coroutine.wrap = function(f) local co = coroutine.create(f) return function(...) return pass(resume(co, ...)) end end\n"
    "function startcounting() debug.sethook(hook, 'c') end\n"
    "function stopcounting()\n"
    "  debug.sethook()\n"
    "  local lines = {}\n"
    "  for k, v in pairs(counts) do lines[#lines + 1] = k .. '=' .. v end\n"
    "  table.sort(lines)\n"
    "  counted = table.concat(lines, '\\n')\n"
    "end\n";

using CallCounts = std::map<std::string, uint64_t>;

inline CallCounts ParseCounted(const std::string& text) {
  CallCounts counts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.rfind('=');
    if (eq != std::string::npos) counts[line.substr(0, eq)] = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
    at = end + 1;
  }
  return counts;
}

// The counter's figures for `runs` calls of main() of a workload loaded as chunk "work".
inline CallCounts CountCalls(LuaRuntime& rt, const std::string& workload, int runs, std::string* error) {
  lua_State* L = rt.NewState();
  *error = rt.Run(L, "if jit then jit.off() end");
  if (error->empty()) *error = rt.Run(L, kCounterScript, "=counter");
  if (error->empty()) *error = rt.Run(L, workload, "=work");
  for (int i = 0; error->empty() && i < runs; ++i) *error = rt.Run(L, "startcounting() main() stopcounting()", "=run");
  CallCounts counts;
  if (error->empty()) {
    rt.PushGlobal(L, "counted");
    const char* text = rt.tolstring(L, -1, nullptr);
    counts = ParseCounted(text ? text : "");
  }
  rt.close(L);
  return counts;
}

// kel's calls per function, summed over its nodes in the frames read, by the part of the
// display name after "@" ("short_src:linedefined").
inline CallCounts KelCounts(const std::vector<TreeNode>& nodes) {
  CallCounts counts;
  for (const TreeNode& n : nodes) {
    size_t at = n.name.find('@');
    if (at != std::string::npos) counts[n.name.substr(at + 1)] += n.count;
  }
  return counts;
}

// Self time in microseconds: of every node, or of the nodes of one function (display name
// prefix, e.g. "advance@").
inline uint64_t SelfMicros(const std::vector<TreeNode>& nodes, const std::string& prefix = "") {
  uint64_t total = 0;
  for (const TreeNode& n : nodes)
    if (n.name.compare(0, prefix.size(), prefix) == 0) total += n.value2;
  return total;
}

}  // namespace kel::lua::test
