// lua_runtime.h - the game's Lua runtime, bound by path the way the engine binds it.
#pragma once
#include <string>

namespace demo {

class LuaRuntime {
 public:
  // Loads the library and makes a state with the standard libraries; false with error() set.
  bool Open(const std::string& libraryPath);
  // Runs a script file in the state; false with error() set.
  bool RunFile(const std::string& path);
  // Calls the global function name(number); false with error() set.
  bool Call(const char* name, long long number);
  void* state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  bool Finish(int status, const char* what);

  void* library_ = nullptr;
  void* state_ = nullptr;
  std::string error_;
};

}  // namespace demo
