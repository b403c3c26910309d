// game_session.h - one run of the demo game: the player's part, from library load to the last frame.
#pragma once
#include <string>

namespace demo {

struct Options {
  std::string kelPath;      // libkel.so, loaded by path
  std::string outputDir;    // where kel writes its files
  std::string dataDir;      // the game's assemblies, its Lua script and the report tool
  std::string luaPath = "/usr/lib/x86_64-linux-gnu/liblua5.3.so.0";
  std::string key;          // output key; empty for text name maps
  int frames = 120;
  int fps = 60;             // frame pacing; 0 runs frames back to back
  int cpuMode = 1;          // CPU profile mode handed to the wrapper
  bool allocations = false; // allocation tracking (on the Boehm runtime, whose legacy profiler
                            // interface reports allocations)
  bool methods = true;      // method sampling; without it the managed stacks feed the allocation paths
  bool report = true;
};

// Plays the game; returns the process exit code.
int RunGame(const Options& options);

}  // namespace demo
