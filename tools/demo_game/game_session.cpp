// game_session.cpp - the player: loads kel and the runtimes, starts the game and plays its frames.
#include "game_session.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "lua_runtime.h"
#include "mono_host.h"

namespace demo {

namespace {
// Every kel export the game's wrapper and this host call; each is looked up as a game would.
const char* const kUsedExports[] = {
    "MarkStartTime", "StartProfilerOn", "WinProfileCPU", "MonoStop", "IdMapFile", "FrameIdMapFile",
    "LogIdMapFile", "LogCpuFile", "LogGcFile", "LogFpsFile", "LogMemoryFile", "LogTimeFile", "LogLogFile",
    "SetFrameAtEnd", "KELEnginePushSample", "KELEnginePopSample", "KELEnginePushSampleId",
    "KELEnginePopSampleId", "KELEngineCheckStack", "RegisterSample", "LogSample", "KELEngineLogMarker",
    "KELEngineLogInt", "KELEngineLogFloat", "KELEngineLogBool", "KELEngineLogVector", "HardwareInit",
    "HardwareCheckAndWrite", "HardwareStop", "InitTimeLog", "SetLogFile", "LogTime", "StartLuaOn", "DoLuaHook",
    "lua_setmap_path", "LuaDumpObj"};

// The Lua entry points of kel as typed pointers, filled by LoadKel. A pointer stays null when the
// library lacks the export, so StartLua and DumpLua test it before the call.
struct KelLua {
  bool (*StartLuaOn)(const char*, bool, bool) = nullptr;
  void (*DoLuaHook)(void*, bool) = nullptr;
  bool (*lua_setmap_path)(const char*) = nullptr;
  void (*LuaDumpObj)(void*, const char*, bool) = nullptr;
} g_kel;

// Global state, because RunLua and DumpLua are called from managed code as plain functions with no
// context argument.
LuaRuntime g_lua;
// Set only after the script has loaded and run once. Until then RunLua and DumpLua do nothing, so
// managed calls that come before StartLua have no effect.
bool g_luaOn = false;
std::string g_luaDumpBase;

// The cast takes its type from the slot, so the signature in KelLua has to match the export
// exactly; neither compiler nor loader checks it.
template <class F>
void Bind(void* library, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(library, name));
}

// Loads kel by path and reports the exports it lacks; null when it does not load.
void* LoadKel(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL keeps
  // kel's symbols out of the global scope, so lookups go through this handle.
  void* kel = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!kel) {
    std::fprintf(stderr, "demo: cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  int missing = 0;
  // A missing export is counted and printed but does not stop the load.
  for (const char* name : kUsedExports)
    if (!dlsym(kel, name)) std::printf("demo: kel lacks the export %s\n", name), ++missing;
  std::printf("demo: loaded %s (%zu exports used, %d missing)\n", path.c_str(),
              sizeof kUsedExports / sizeof *kUsedExports, missing);
  Bind(kel, g_kel.StartLuaOn, "StartLuaOn");
  Bind(kel, g_kel.DoLuaHook, "DoLuaHook");
  Bind(kel, g_kel.lua_setmap_path, "lua_setmap_path");
  Bind(kel, g_kel.LuaDumpObj, "LuaDumpObj");
  return kel;
}

// Internal calls of the managed game (DemoGame.Engine).
void RunLua(int32_t frame) {
  static bool reported = false;
  // The call comes before the test of the flag, so after a failure the script still runs in later
  // frames and only the message is held back.
  if (g_luaOn && !g_lua.Call("update", frame) && !reported) {
    std::printf("demo: Lua update failed: %s\n", g_lua.error().c_str());
    reported = true;
  }
}

void DumpLua() {
  if (g_luaOn && g_kel.LuaDumpObj) g_kel.LuaDumpObj(g_lua.state(), g_luaDumpBase.c_str(), true);
}

// Brings up the script runtime and profiles it in the CPU tree, on this (the main) thread.
void StartLua(const Options& options) {
  // The script runs only if the library opened. A failure in either ends this function alone, and
  // the game plays on without Lua.
  if (!g_lua.Open(options.luaPath) || !g_lua.RunFile(options.dataDir + "/game.lua")) {
    std::printf("demo: no Lua part: %s\n", g_lua.error().c_str());
    return;
  }
  g_luaOn = true;
  // Without both exports the script still runs each frame, only unprofiled.
  if (!g_kel.StartLuaOn || !g_kel.DoLuaHook) return;
  bool started = g_kel.StartLuaOn(options.luaPath.c_str(), false, true);
  std::printf("demo: StartLuaOn(%s, Lua tree) -> %s\n", options.luaPath.c_str(), started ? "true" : "false");
  // The hook needs a live state, so it follows Open. The top-level code of game.lua has already
  // run by now, without this hook.
  g_kel.DoLuaHook(g_lua.state(), true);
  if (g_kel.lua_setmap_path) g_kel.lua_setmap_path((options.outputDir + "/lua_map.txt").c_str());
  g_luaDumpBase = options.outputDir + "/lua_dump";
}

// Sleeps until the frame's slot when the game runs at a fixed rate.
void Pace(int fps, std::chrono::steady_clock::time_point start, int frame) {
  if (fps <= 0) return;
  // The slot is counted from the start, not from the previous frame, so sleep errors do not add up
  // and a late frame is caught up by the next ones. At 60 fps frame 3 is due at 3 * 1000000 / 60 =
  // 50000 microseconds. The 64-bit cast matters: in 32 bits the product would overflow from frame
  // 2148 on.
  std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(frame) * 1000000 / fps));
}
}  // namespace

// The order is fixed by dependencies: kel, the Mono runtime, the internal calls, the assemblies,
// the managed Start, then Lua and the frames. A failure before Lua returns 1 at once.
int RunGame(const Options& options) {
  if (!LoadKel(options.kelPath)) return 1;

  kel::test::MonoHost mono;
  kel::test::MonoHostOptions monoOptions;
  // Managed imports of "kel" resolve to the same path LoadKel opened, so the loader hands both
  // sides one instance with shared state.
  monoOptions.dllMap = {{"kel", options.kelPath}};
  monoOptions.allocations = options.allocations;
  const char* runtime = options.allocations ? kel::test::kBoehmRuntime : kel::test::kSgenRuntime;
  monoOptions.runtimePath = runtime;
  if (!mono.Start(monoOptions)) {
    std::fprintf(stderr, "demo: Mono: %s\n", mono.error().c_str());
    return 1;
  }
  auto addInternalCall = reinterpret_cast<void (*)(const char*, const void*)>(mono.Symbol("mono_add_internal_call"));
  if (!addInternalCall) {
    std::fprintf(stderr, "demo: Mono lacks mono_add_internal_call\n");
    return 1;
  }
  // Registered before any managed code runs, because a method marked as an internal call throws
  // when it is called without a registered function. The name carries no parameter list, so the
  // C++ signature must agree with the managed declaration.
  addInternalCall("DemoGame.Engine::RunLua", reinterpret_cast<const void*>(RunLua));
  addInternalCall("DemoGame.Engine::DumpLua", reinterpret_cast<const void*>(DumpLua));

  const std::string wrapper = options.dataDir + "/KELWrapper_Windows.dll";
  const std::string callback = options.dataDir + "/KelCallBack.dll";
  const std::string game = options.dataDir + "/DemoGame.dll";
  // The chain stops at the first assembly that fails, so the error printed names that one.
  if (!mono.OpenAssembly(wrapper) || !mono.OpenAssembly(callback) || !mono.OpenAssembly(game)) {
    std::fprintf(stderr, "demo: %s\n", mono.error().c_str());
    return 1;
  }
  int started = 0;
  // Invoke passes strings only, so numbers go over as text. The last argument is "0" without
  // allocation tracking, "1" for allocations with methods and "2" for allocations alone. Start
  // must both run without an exception and return 1.
  if (!mono.Invoke(game, "DemoGame", "Game", "Start",
                   {runtime, options.outputDir, options.key, std::to_string(options.cpuMode),
                    !options.allocations ? "0" : options.methods ? "1" : "2"},
                   &started) ||
      started != 1) {
    std::fprintf(stderr, "demo: the game could not start profiling (%s)\n", mono.error().c_str());
    return 1;
  }
  std::printf("demo: StartProfilerOn(%s, %s) from managed code -> 1\n", runtime,
              !options.allocations ? "methods" : options.methods ? "allocations and methods" : "allocations");
  StartLua(options);

  std::printf("demo: playing %d frames%s into %s\n", options.frames, options.fps > 0 ? " at a fixed rate" : "",
              options.outputDir.c_str());
  // Flushed so that the line is visible during play even when the output goes to a pipe or file.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  // Frames count from 1, so Pace puts the end of the first frame one full slot after the start.
  for (int frame = 1; frame <= options.frames; ++frame) {
    int openSamples = 0;
    if (!mono.Invoke(game, "DemoGame", "Game", "Frame", {std::to_string(frame)}, &openSamples)) {
      // Only the first failing frame is printed; later ones just raise the count. The loop goes
      // on, and the count decides the exit code at the end.
      if (failed++ == 0) std::printf("demo: frame %d: %s\n", frame, mono.error().c_str());
    } else if (openSamples != 0) {
      // Samples left open are reported but do not count as a failed frame.
      std::printf("demo: frame %d ended with %d samples open\n", frame, openSamples);
    }
    Pace(options.fps, start, frame);
  }
  // Taken before Stop, so the time spent shutting down is not part of the play time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Stop is called even after failed frames; its own outcome does not change the exit code.
  mono.Invoke(game, "DemoGame", "Game", "Stop", {});
  std::printf("demo: played %d frames in %.2f s%s\n", options.frames, seconds, failed ? " (some frames failed)" : "");
  std::fflush(stdout);
  return failed ? 1 : 0;
}

}  // namespace demo
