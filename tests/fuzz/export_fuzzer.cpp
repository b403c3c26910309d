// export_fuzzer.cpp - drives kel through its exports as a hostile game would: each input is a
// sequence of calls with hostile arguments, mixed with events from a stand-in Mono runtime, a
// real Lua state and fake Direct3D devices. Process-wide state carries over between inputs, as
// it does over a game's life.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/lua/runtime_loader.h"
#include "fixtures/screenshot/d3d_fakes.h"
#include "fuzz_input.h"
#include "fuzz_runtime.h"
#include "plugin/exports.h"

using kel::fuzz::FuzzRuntime;
using kel::fuzz::Input;
using kel::lua::lua_State;

namespace {

// Everything the steps share. LLVMFuzzerInitialize builds one instance, publishes it through
// g_world and leaves it allocated for the life of the process, so the pointers that Path, CallLua
// and SetDevice hand out stay valid from one input to the next. Step takes its bytes from Input
// and its targets from here.
struct World {
  std::string dir;             // scratch folder for every file the calls name
  std::string fakeMono;        // path of the stand-in runtime library
  std::string luaPath;         // path of the real Lua runtime library
  FuzzRuntime* mono = nullptr;
  void (*raise)(int, void*, void*, void*, int32_t, int32_t) = nullptr;
  kel::lua::test::LuaRuntime lua;
  // Looked up by name after the Lua library opens. CallLua prefers the integer push and falls back
  // to pushnumber where the symbol is absent.
  void (*pushinteger)(lua_State*, long long) = nullptr;
  void (*pushnumber)(lua_State*, double) = nullptr;
  // Stays null when no Lua runtime could be opened; CallLua then does nothing, and the exports
  // that take a state get null.
  lua_State* L = nullptr;
  fakes::Device9 device9;
  fakes::Device11 device11;
  uint8_t mask[64] = {};
  // Counts over the whole process, not per input, because the limit in Step is on what
  // accumulates.
  int nativeInits = 0;
  unsigned long long calls = 0;
  // Filled once by BuildPaths and left unchanged after that: Path returns pointers into these
  // strings, which a later change to the vector could invalidate.
  std::vector<std::string> paths;
};

World* g_world = nullptr;

// Each function that takes an argument copes with nil and bounds it by a modulo. Lua's % takes the
// sign of the divisor, so a negative argument still gives a usable count: rec(-16) recurses 284
// deep, since -16 % 300 is 284. The coroutine yields three times, finishes on the fourth resume
// and is made anew on the fifth. chain stores its result in a global, so that chain survives
// collection until the next call replaces it.
const char* kLuaScript = R"(
function leaf(x) return (x or 0) + 1 end
function mid(n) local s = 0 for i = 1, (n or 0) % 50 do s = s + leaf(i) end return s end
function rec(n) n = (n or 0) % 300 if n <= 0 then return 0 end return 1 + rec(n - 1) end
function fail() error("boom") end
function fail_table() error(setmetatable({}, {__tostring = function() return "t" end})) end
local body = function(n) for i = 1, 3 do coroutine.yield(leaf(i)) end return "done" end
co = coroutine.create(body)
function resume() if coroutine.status(co) == "dead" then co = coroutine.create(body) end return coroutine.resume(co, 1) end
function closures(n) local fs = {} for i = 1, (n or 0) % 40 do fs[i] = function() return i end fs[i]() end return #fs end
function churn() local t = {} for i = 1, 50 do t[i] = {i, tostring(i)} end collectgarbage() return #t end
function meta() local t = setmetatable({}, {__index = function(_, k) return leaf(k) end}) return t[5] end
function loader() local parts = {"return ", "1"} local i = 0 return load(function() i = i + 1 return parts[i] end) end
function chain(n) local t = {} for i = 1, (n or 0) % 200 do t = setmetatable({}, {__index = t}) end keep = t end
)";
// These must match the global function names in the script, since CallLua looks them up by name.
const char* kLuaFunctions[] = {"leaf", "mid", "rec", "fail", "fail_table", "resume",
                               "closures", "churn", "meta", "loader", "chain"};

// Besides ordinary files, the list has paths that fail in different ways: a missing parent folder,
// a file used as a folder, a device whose writes report no space, and names beyond the usual Linux
// limits of 4096 bytes for a path and 255 for one component.
void BuildPaths(World& w) {
  const std::string& d = w.dir;
  w.paths = {d + "/a.txt", d + "/b.bin", d + "/c.txt", d + "/d", d + "/e.txt", d + "/f.lua", d + "/g",
             d + "/h.log", d, d + "/", d + "/missing/x.txt", d + "/a.txt/under-a-file", "/dev/full",
             "/proc/version", "", std::string(5000, 'p'), d + "/" + std::string(300, 'n'),
             d + "/%s%n.txt", d + "/shots/", d + "/crlf\r\n.txt"};
}

// Byte 255 gives null and the rest wrap around the 20 entries, so 25 picks entry 5, f.lua. An
// exhausted input reads as 0 and picks a.txt.
const char* Path(Input& in) {
  uint8_t b = in.Byte();
  if (b == 255) return nullptr;
  return g_world->paths[b % g_world->paths.size()].c_str();
}

// Runs one script function in protected mode with a single numeric argument, starting and ending
// with an empty Lua stack.
void CallLua(World& w, Input& in) {
  if (!w.L) return;
  const char* name = kLuaFunctions[in.Byte() % (sizeof kLuaFunctions / sizeof *kLuaFunctions)];
  w.lua.settop(w.L, 0);
  w.lua.PushGlobal(w.L, name);
  int arg = in.Int();
  if (w.pushinteger) w.pushinteger(w.L, arg);
  else w.pushnumber(w.L, arg);
  // Lua 5.1 exports lua_pcall, while later versions export lua_pcallk and make lua_pcall a macro,
  // so whichever symbol was found is used.
  if (w.lua.pcall) w.lua.pcall(w.L, 1, 0, 0);
  else w.lua.pcallk(w.L, 1, 0, 0, 0, nullptr);
  // A failed call leaves its error value on the stack even though no results were asked for;
  // clearing it keeps the stack from growing over many calls.
  w.lua.settop(w.L, 0);
}

void* MethodOf(World& w, Input& in) { return &w.mono->methods[in.Byte() % kel::fuzz::kMethods]; }

// A stand-in runtime event, raised by the runtime library through what kel installed.
void MonoEvent(World& w, Input& in) {
  FuzzRuntime& m = *w.mono;
  int kind = in.Byte() % 7;
  void* method = MethodOf(w, in);
  auto& object = m.objects[in.Byte() % kel::fuzz::kObjects];
  void* klass = &m.classes[in.Byte() % kel::fuzz::kClasses];
  // The object's state changes before the event is raised, so a callback that asks for its size or
  // liveness already sees the new answer. A size of -1 becomes 4294967295.
  if (kind == 5) {
    object.alive = 1;
    object.size = uint32_t(in.Int());
  } else if (kind == 6) {
    object.alive = 0;
  }
  // Only a collection event reads these two, so other kinds leave the bytes for the next step.
  int32_t x = kind == 6 ? in.Int() : 0, y = kind == 6 ? in.Int() : 0;
  w.raise(kind, method, &object, klass, x, y);
}

// The host reports a Direct3D 9 device as type 1 and a Direct3D 11 one as type 2; no device at
// all may come with any type. A device of the other API under a type is beyond what kel can tell.
void SetDevice(World& w, Input& in) {
  int32_t event = in.Int();
  switch (in.Byte() % 4) {
    case 0: UnitySetGraphicsDevice(&w.device9, 1, event); break;
    case 1: UnitySetGraphicsDevice(&w.device11, 2, event); break;
    case 2: UnitySetGraphicsDevice(nullptr, in.Int(), event); break;
    // Setting bit 2 keeps the type from ever being 1 or 2, whatever the input: 1 becomes 5 and 2
    // becomes 6. A live device therefore never arrives here under the other API's number.
    default: UnitySetGraphicsDevice(in.Byte() & 1 ? static_cast<void*>(&w.device9) : &w.device11, in.Int() | 4, event); break;
  }
}

// One export call (or runtime event) chosen by the next byte.
void Step(World& w, Input& in) {
  // Counts the step itself; branches that make several calls add the remainder.
  ++w.calls;
  switch (in.Byte() % 64) {
    // Three byte values in four choose the working library, so most runs get past loading; the
    // rest try an arbitrary or null path.
    case 0: StartProfilerOn(in.Byte() % 4 ? w.fakeMono.c_str() : Path(in), in.Byte(), in.Byte()); break;
    case 1: MonoEnterLeave(); break;
    case 2: MonoStop(); break;
    case 3: AddFilter(in.Text(), in.Int()); break;
    case 4: DumpObjectMap(Path(in)); break;
    case 5: hook_entry(in.Byte() % 4 ? w.fakeMono.c_str() : Path(in)); break;
    case 6: PreLoad(in.Byte() % 4 ? w.fakeMono.c_str() : Path(in)); break;
    case 7: MultiThread(in.Byte()); break;
    case 8: KELEnginePushSample(in.Text()); break;
    case 9: KELEnginePushSampleId(in.Int()); break;
    case 10: KELEnginePopSample(); break;
    case 11: KELEnginePopSampleId(in.Int()); break;
    case 12: KELEngineCheckStack(); break;
    case 13: RegisterSample(in.Text(), in.Text()); break;
    case 14: LogSample(in.Int(), in.Int64(), in.Int()); break;
    case 15: {
      int32_t size = in.Int();
      bool real = in.Byte() & 1;
      // A real buffer is never claimed larger than it is: that would be the caller's overrun.
      if (real && (size < 0 || size > int32_t(sizeof w.mask))) size = int32_t(sizeof w.mask);
      // Consumes one byte per mask entry even when a null mask is passed, so the bytes used do not
      // depend on that choice.
      for (uint8_t& b : w.mask) b = in.Byte() & 1 ? 0xFF : 0;
      SetSampleMask(real ? w.mask : nullptr, size);
      break;
    }
    case 16: AutoProfileCPU(in.Byte()); break;
    case 17: WinProfileCPU(in.Int()); break;
    case 18: LogIdMapFile(Path(in)); break;
    case 19: KELEngineLogMarker(in.Text()); break;
    case 20: KELEngineLogInt(in.Text(), in.Int()); break;
    case 21: KELEngineLogFloat(in.Text(), in.Float()); break;
    case 22: KELEngineLogBool(in.Text(), in.Byte()); break;
    case 23: KELEngineLogVector(in.Text(), in.Float(), in.Float(), in.Float()); break;
    case 24: MarkStartTime(in.Text()); break;
    case 25: LogFpsFile(Path(in)); break;
    case 26: LogGraphicsFile(Path(in)); break;
    case 27: LogMemoryFile(Path(in)); break;
    case 28: LogTimeFile(Path(in)); break;
    case 29: LogGcFile(Path(in)); break;
    case 30: LogLogFile(Path(in)); break;
    case 31: LogCpuFile(Path(in)); break;
    // Two slots double the odds of ending a frame; the runtime events and Lua calls below are
    // weighted the same way.
    case 32: case 33: SetFrameAtEnd(in.Int()); break;
    case 34: DumpCallTree(Path(in)); break;
    case 35: IdMapFile(Path(in), Path(in)); break;
    case 36: FrameIdMapFile(Path(in)); break;
    case 37: StartLuaOn(in.Byte() % 4 ? w.luaPath.c_str() : Path(in), in.Byte(), in.Byte()); break;
    case 38: DoLuaHook(in.Byte() % 4 ? w.L : nullptr, in.Byte()); break;
    case 39: GetLuaMemory(in.Byte() % 4 ? w.L : nullptr); break;
    case 40: lua_setmap_path(Path(in)); break;
    case 41: LuaDumpObj(in.Byte() % 4 ? w.L : nullptr, Path(in), in.Byte()); break;
    case 42: HardwareInit(Path(in), Path(in), in.Int()); break;
    case 43: HardwareCheckAndWrite(in.Int(), in.Int()); break;
    case 44: HardwareStop(); break;
    case 45: InitTimeLog(Path(in)); break;
    case 46: SetStartTime(in.Int()); break;
    case 47: SetLogFile(Path(in)); break;
    case 48: LogTime(in.Int()); break;
    case 49: {
      // Separate declarators fix the order in which the bytes are read, whereas the language
      // leaves the order of function arguments open.
      int32_t a = in.Int(), b = in.Int(), c = in.Int(), d = in.Int(), e = in.Int();
      Setups(a, b, c, d, e, Path(in));
      break;
    }
    case 50:
      // Each controller is kept for the life of the process: bound how many a run makes.
      if (w.nativeInits < 2000) {
        ++w.nativeInits;
        NativeInit();
      }
      break;
    case 51: Screenshot(Path(in)); break;
    case 52: ScreenshotSuccess(Path(in)); break;
    case 53: BeginDraw(); break;
    case 54: EndDraw(); break;
    case 55: SetEventId(in.Int(), in.Int(), in.Int(), in.Int(), in.Int()); break;
    case 56: UnityRenderEvent(in.Int()); break;
    case 57: SetDevice(w, in); break;
    case 58: {
      SupportFeature(in.Text());
      NativeVersion();
      EnableGL();
      AddOnCompletedCallback();
      AddOutputCallback();
      InitKelUnityPlugin();
      UnityPluginLoad(nullptr);
      UnityPluginUnload();
      // Eight calls were made and one is already counted on entry.
      w.calls += 7;
      break;
    }
    case 59: case 60: MonoEvent(w, in); break;
    case 61: case 62: CallLua(w, in); break;
    default: {
      // A burst of frames: the steady per-frame path with a pushed sample and a value.
      int frames = in.Byte() % 8;
      // Keeps rising across bursts and inputs, so these frame numbers do not start over with each
      // input.
      static int32_t frame = 0;
      for (int i = 0; i < frames; ++i) {
        KELEnginePushSample("Frame");
        KELEngineLogInt("value", i);
        KELEnginePopSample();
        SetFrameAtEnd(++frame);
        w.calls += 4;
      }
      break;
    }
  }
}

void ReportCalls() {
  if (g_world) std::fprintf(stderr, "export calls: %llu\n", g_world->calls);
}

// Puts the name beside the executable: build/fuzz gives build/name, and a bare fuzz gives ./name.
// The slash matters, because dlopen searches the library path for names without one.
std::string Sibling(const char* argv0, const char* name) {
  std::string self = argv0;
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

}  // namespace

// libFuzzer calls this once before the first input. The scratch folder must be chosen before the
// paths are built, and g_world is set only when the rest is ready.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  auto* w = new World;
  const char* dir = std::getenv("KEL_FUZZ_DIR");
  w->dir = dir && *dir ? dir : "fuzz-scratch";
  // The result is ignored, since the folder may remain from an earlier run.
  mkdir(w->dir.c_str(), 0755);
  mkdir((w->dir + "/shots").c_str(), 0755);
  BuildPaths(*w);
  // Every file stops growing at 4 MiB: a disk that fills, over and over.
  signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past 4194304 bytes fails with an error instead of ending the
  // process.
  rlimit limit{4u << 20, 4u << 20};
  setrlimit(RLIMIT_FSIZE, &limit);

  w->fakeMono = Sibling((*argv)[0], "libkel_fuzz_mono.so");
  // Opening the same library again in this process yields the same loaded copy, so the pools
  // reached through mono are the ones its Mono functions answer from.
  void* fake = dlopen(w->fakeMono.c_str(), RTLD_NOW);
  if (!fake) {
    std::fprintf(stderr, "cannot load %s\n", w->fakeMono.c_str());
    std::exit(2);
  }
  w->mono = reinterpret_cast<FuzzRuntime* (*)()>(dlsym(fake, "fuzz_runtime"))();
  w->raise = reinterpret_cast<decltype(w->raise)>(dlsym(fake, "fuzz_raise"));

  const char* lua = std::getenv("KEL_FUZZ_LUA");
  w->luaPath = kel::lua::test::RuntimePath(lua && *lua ? lua : "liblua5.4.so.0");
  // Lua is optional: without it the run continues and only the script calls drop out.
  if (w->lua.Open(w->luaPath)) {
    w->L = w->lua.NewState();
    w->lua.Run(w->L, kLuaScript);
    // Gives a handle of its own for the two push functions, which are looked up here directly.
    void* lib = dlopen(w->luaPath.c_str(), RTLD_NOW);
    w->pushinteger = reinterpret_cast<void (*)(lua_State*, long long)>(dlsym(lib, "lua_pushinteger"));
    w->pushnumber = reinterpret_cast<void (*)(lua_State*, double)>(dlsym(lib, "lua_pushnumber"));
  }
  w->device9.Make(64, 32, D3DFMT_X8R8G8B8, 0);
  w->device11.MakeTarget(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  g_world = w;
  std::atexit(ReportCalls);
  return 0;
}

// Each Step consumes at least one byte, so the loop ends for any input, and an empty one makes no
// calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  while (in.More()) Step(*g_world, in);
  return 0;
}
