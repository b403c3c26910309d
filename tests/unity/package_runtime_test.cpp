// package_runtime_test.cpp - the Unity package's runtime assemblies on Debian's Mono, with the
// built libkel.so: a game that ships the package plays a few hundred frames on the stand-in
// player, and a game that does not gets the package's wrapper through kel's bootstrap.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fixtures/files.h"
#include "fixtures/name_map.h"
#include "fixtures/scratch.h"
#include "fixtures/tree_file.h"
#include "lua_runtime.h"
#include "mono_host.h"

using namespace kel::test;
namespace fs = std::filesystem;

// The embedded runtime is never shut down (a player's is not either): what it holds at exit is
// no leak of kel's.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {
const std::string kAssemblies = KEL_UNITY_ASSEMBLIES;
constexpr int kFrames = 300;

// Every file a capture folder holds after a session with the default monitors.
const char* const kCaptureFiles[] = {
    "names.txt",  "named_ids.txt", "frame_ids.txt", "value_names.txt",     "cpu.txt",      "gc.txt",
    "fps.txt",    "memory.txt",    "time.txt",      "values.txt",          "hardware_header.txt", "hardware.txt",
    "time_state.txt", "events.txt", "sample_names.txt"};

std::map<std::string, std::string> ReadKeys(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Runs `game` in a child process (kel's files are complete once it has exited) with the
// persistent data path in a fresh folder; returns the folder and the child's exit code.
std::pair<std::string, int> InChild(const std::function<int(const std::string& data)>& game) {
  const std::string data = TempDir();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    setenv("KEL_STUB_DATA_PATH", data.c_str(), 1);
    int code = game(data);
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {}
  return {data, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// Starts the runtime with kel as the game's "kel" library and opens the stand-in engine.
bool StartHost(MonoHost& host) {
  MonoHostOptions options;
  options.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  if (!host.Start(options) || !host.OpenAssembly(kAssemblies + "/UnityEngine.dll")) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return false;
  }
  return true;
}

// The package's game: plays `sessions` sessions of kFrames frames with the given CPU mode and
// output key.
int PlayPackagedGame(const std::string& mode, const std::string& key, int sessions = 1, bool autoMute = false) {
  MonoHost host;
  if (!StartHost(host)) return 10;
  for (const char* assembly : {"KELWrapper_Windows.dll", "KelCallBack.dll"})
    if (!host.OpenAssembly(kAssemblies + "/" + assembly)) return 11;
  int result = 0;
  if (!host.Invoke(kAssemblies + "/KelTestPlayer.dll", "KelTest", "Player", "Run",
                   {kSgenRuntime, mode, std::to_string(kFrames), key, std::to_string(sessions), autoMute ? "1" : "0"},
                   &result)) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 12;
  }
  return result == 1 ? 0 : 20 - result;
}

std::set<std::string> Values(const std::map<unsigned, std::string>& names) {
  std::set<std::string> values;
  for (const auto& entry : names) values.insert(entry.second);
  return values;
}

const std::string kReader = std::string(KEL_SOURCE_DIR) + "/reader";

// The capture reader's verdict on a folder, when the reader is in the tree: 0 is valid.
int ReaderValidate(const std::string& capture, const std::string& key) {
  const std::string& reader = kReader;
  if (!fs::exists(reader + "/kelcap")) return 0;
  std::string command = "PYTHONDONTWRITEBYTECODE=1 PYTHONPATH='" + reader + "' python3 -m kelcap validate '" + capture + "'";
  if (!key.empty()) command += " --key '" + key + "'";
  return std::system(command.c_str());
}
}  // namespace

// A whole session, in CPU modes that keep every level: each file is there, the frames are 1..N
// in order, samples pushed by index carry their registered names in sample_names.txt, names
// reach the files as UTF-8, and kel's calibration ran the API check once and kept the wrapper's
// per-frame methods out of the tree.
TEST(UnityPackageRuntime, CapturesEveryFrameIntoOneSessionFolder) {
  for (const char* mode : {"1", "2"}) {
    SCOPED_TRACE(std::string("cpu mode ") + mode);
    auto [data, code] = InChild([&](const std::string&) { return PlayPackagedGame(mode, ""); });
    ASSERT_EQ(code, 0);
    auto result = ReadKeys(data + "/result.txt");
    const std::string capture = result["folder"];
    EXPECT_EQ(fs::path(capture).parent_path(), fs::path(data) / "kel");
    EXPECT_EQ(result["checks"], "1");
    EXPECT_EQ(result["open"], "0");
    EXPECT_EQ(result["last"], std::to_string(kFrames));
    EXPECT_EQ(result["running"], "0");
    for (const char* file : kCaptureFiles) EXPECT_TRUE(fs::exists(capture + "/" + file)) << file;
    for (const char* file : {"names.txt", "cpu.txt", "fps.txt", "values.txt", "value_names.txt", "hardware.txt",
                             "events.txt", "frame_ids.txt"})
      EXPECT_GT(fs::file_size(capture + "/" + file), 0u) << file;

    auto names = ReadNameMap(capture + "/names.txt");
    std::vector<TreeBlock> frames = ReadTree(capture + "/cpu.txt", names);
    ASSERT_EQ(frames.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(frames[i].frame, i + 1);

    std::set<std::string> named = Values(names);
    EXPECT_TRUE(named.count("KelTest.Spinner:Update"));
    EXPECT_TRUE(named.count("Gr\xc3\xb6\xc3\x9f" "e"));
    EXPECT_TRUE(named.count("1") && named.count("2"));
    // Frame 1 also holds what the start ran after kel had started (opening the files); from
    // then on no frame holds a method of the wrapper.
    for (size_t f = 1; f < frames.size(); ++f)
      for (const TreeLine& line : frames[f].lines)
        for (const char* prefix : {"KELEngine:", "Kel.", "KelCallBack."})
          ASSERT_NE(line.name.rfind(prefix, 0), 0u) << line.name << " in frame " << frames[f].frame;
    // Index 1 under Update, 2 under 1, every frame.
    const TreeBlock& last = frames.back();
    bool nested = false;
    for (const TreeLine& line : last.lines)
      if (line.name == "2" && last.Parent(line) && last.Parent(line)->name == "1") nested = line.count == 1;
    EXPECT_TRUE(nested);
    EXPECT_EQ(ReadFile(capture + "/sample_names.txt"),
              "1,Physics\r\n2,Wegfindung \xc3\xbc\xe2\x80\x93\xc3\x9f\r\n3,Hot\r\n");
    EXPECT_EQ(ReaderValidate(capture, ""), 0);
  }
}

// Index of a node named `name` in a frame, or -1.
int Find(const TreeBlock& frame, const std::string& name) {
  for (size_t i = 0; i < frame.lines.size(); ++i)
    if (frame.lines[i].name == name) return int(i);
  return -1;
}

// A sample popped 150 times in a frame: kept in every frame by default; with auto muting, kel
// flags it in the package's mask at the first frame end and it is not pushed again.
TEST(UnityPackageRuntime, HotSamplesAreMutedWhenAsked) {
  for (bool autoMute : {false, true}) {
    SCOPED_TRACE(autoMute ? "auto mute" : "no auto mute");
    auto [data, code] = InChild([&](const std::string&) { return PlayPackagedGame("1", "", 1, autoMute); });
    ASSERT_EQ(code, 0);
    auto result = ReadKeys(data + "/result.txt");
    const std::string capture = result["folder"];
    EXPECT_EQ(result["muted"], autoMute ? "1" : "0");
    std::vector<TreeBlock> frames = ReadTree(capture + "/cpu.txt", ReadNameMap(capture + "/names.txt"));
    ASSERT_EQ(frames.size(), size_t(kFrames));
    int first = Find(frames[0], "3");
    ASSERT_GE(first, 0);
    EXPECT_EQ(frames[0].lines[first].count, 150u);
    int later = Find(frames[2], "3");
    if (autoMute) {
      EXPECT_EQ(later, -1);
    } else {
      ASSERT_GE(later, 0);
      EXPECT_EQ(frames[2].lines[later].count, 150u);
    }
  }
}

// With an output key the name maps are binary (they begin 0x42 0x01) and the reader accepts the
// folder with that key.
TEST(UnityPackageRuntime, KeyedCaptureWritesBinaryNameMaps) {
  auto [data, code] = InChild([](const std::string&) { return PlayPackagedGame("1", "k3y"); });
  ASSERT_EQ(code, 0);
  const std::string capture = ReadKeys(data + "/result.txt")["folder"];
  EXPECT_EQ(ReadFile(capture + "/names.txt").substr(0, 2), "\x42\x01");
  EXPECT_EQ(ReaderValidate(capture, "k3y"), 0);
}

// kel's bootstrap reads the package's wrapper assembly from its file into a game that never
// references it, at the game's first Update, and StaticInit starts a capture with the defaults.
TEST(UnityPackageRuntime, BootstrapLoadsThePackagedWrapper) {
  auto [data, code] = InChild([](const std::string&) {
    setenv("KEL_WRAPPER_ASSEMBLY", (kAssemblies + "/KELWrapper_Windows.dll").c_str(), 1);
    setenv("KEL_MONO_RUNTIME", kSgenRuntime, 1);
    MonoHost host;
    if (!StartHost(host)) return 10;
    void* kel = dlopen(KEL_LIBRARY_PATH, RTLD_NOW);
    auto hookEntry = kel ? reinterpret_cast<bool (*)(const char*)>(dlsym(kel, "hook_entry")) : nullptr;
    if (!hookEntry || !hookEntry(kSgenRuntime)) return 11;
    int result = 0;
    if (!host.Invoke(kAssemblies + "/KelBootGame.dll", "KelBoot", "Game", "Run", {"100"}, &result)) return 12;
    return result == 1 ? 0 : 20 - result;
  });
  ASSERT_EQ(code, 0);
  auto result = ReadKeys(data + "/result.txt");
  EXPECT_EQ(result["location"], "");  // loaded from bytes
  EXPECT_EQ(result["running"], "0");  // stopped at quit
  const std::string capture = result["folder"];
  auto names = ReadNameMap(capture + "/names.txt");
  std::vector<TreeBlock> frames = ReadTree(capture + "/cpu.txt", names);
  ASSERT_EQ(frames.size(), 100u);
  EXPECT_EQ(frames.back().frame, 100);
  EXPECT_EQ(ReaderValidate(capture, ""), 0);
}

// A capture that cannot start leaves the game running without kel: a runtime that does not
// load, or a persistent data path where no folder can be made.
TEST(UnityPackageRuntime, FailedStartLeavesTheGamePlaying) {
  struct Case {
    const char* runtime;
    const char* dataPath;  // null: the test's own folder
  };
  for (const Case& c : {Case{"/nonexistent-kel-dir/libmono.so", nullptr}, Case{kSgenRuntime, "/proc/kel-no-folder"}}) {
    SCOPED_TRACE(c.runtime);
    auto [data, code] = InChild([&](const std::string&) {
      if (c.dataPath) setenv("KEL_STUB_DATA_PATH", c.dataPath, 1);
      MonoHost host;
      if (!StartHost(host)) return 10;
      for (const char* assembly : {"KELWrapper_Windows.dll", "KelCallBack.dll"})
        if (!host.OpenAssembly(kAssemblies + "/" + assembly)) return 11;
      int result = 0;
      if (!host.Invoke(kAssemblies + "/KelTestPlayer.dll", "KelTest", "Player", "RunWithoutCapture",
                       {c.runtime, "20"}, &result))
        return 12;
      return result == 1 ? 0 : 20 - result;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(!fs::exists(data + "/kel") || fs::is_empty(data + "/kel"));  // no session folder left
  }
}

namespace {
demo::LuaRuntime g_lua;
void RunLua(int32_t frame) { g_lua.Call("update", frame); }
void* LuaState() { return g_lua.state(); }
}  // namespace

// The Lua setting: the game's Lua state, handed to the capture, shows its functions in the call
// tree; the object dump and the Lua map land in the capture folder.
TEST(UnityPackageRuntime, ProfilesTheGamesLuaState) {
  const char* luaLibrary = "/usr/lib/x86_64-linux-gnu/liblua5.3.so.0";
  if (!fs::exists(luaLibrary)) GTEST_SKIP() << "no Lua 5.3";
  auto [data, code] = InChild([&](const std::string& dir) {
    const std::string script = dir + "/game.lua";
    std::ofstream(script) << "local total = 0\n"
                             "function step(i)\n  return i * i\nend\n"
                             "function update(frame)\n  for i = 1, 20 do total = total + step(i) end\n"
                             "  world = world or {}\n  world[frame % 10] = { frame = frame }\nend\n";
    if (!g_lua.Open(luaLibrary) || !g_lua.RunFile(script)) return 9;
    MonoHost host;
    if (!StartHost(host)) return 10;
    auto addInternalCall = reinterpret_cast<void (*)(const char*, const void*)>(host.Symbol("mono_add_internal_call"));
    addInternalCall("KelTest.LuaScript::RunLua", reinterpret_cast<const void*>(RunLua));
    addInternalCall("KelTest.LuaPlayer::LuaState", reinterpret_cast<const void*>(LuaState));
    for (const char* assembly : {"KELWrapper_Windows.dll", "KelCallBack.dll"})
      if (!host.OpenAssembly(kAssemblies + "/" + assembly)) return 11;
    int result = 0;
    if (!host.Invoke(kAssemblies + "/KelTestPlayer.dll", "KelTest", "LuaPlayer", "Run",
                     {kSgenRuntime, luaLibrary, "60"}, &result))
      return 12;
    return result == 1 ? 0 : 20 - result;
  });
  ASSERT_EQ(code, 0);
  const std::string capture = ReadKeys(data + "/result.txt")["folder"];
  for (const char* file : {"lua_map.txt", "lua_dump.lo", "lua_dump.lk"})
    EXPECT_TRUE(fs::exists(capture + "/" + file)) << file;
  bool luaFunction = false;
  for (const auto& entry : ReadNameMap(capture + "/names.txt"))
    luaFunction |= entry.second.find("@game.lua:") != std::string::npos;
  EXPECT_TRUE(luaFunction);
  EXPECT_EQ(ReaderValidate(capture, ""), 0);
}

// Two play sessions in one editor process: kel takes only frame numbers above the last it took,
// so the second session's frames continue above the first's numbers instead of being dropped;
// and kel names each id once per process, so the second folder carries the first's name maps
// too, and the reader finds a name for every id.
TEST(UnityPackageRuntime, SecondSessionInOneProcessWritesItsFrames) {
  auto [data, code] = InChild([](const std::string&) { return PlayPackagedGame("1", "", 2); });
  ASSERT_EQ(code, 0);
  auto result = ReadKeys(data + "/result.txt");
  ASSERT_NE(result["folder"], result["folder2"]);
  EXPECT_EQ(result["checks"], "2");
  EXPECT_EQ(result["endsteps"], "1");
  int first = 1;
  for (const std::string& folder : {result["folder"], result["folder2"]}) {
    SCOPED_TRACE(folder);
    std::vector<TreeBlock> frames = ReadTree(folder + "/cpu.txt", ReadNameMap(folder + "/names.txt"));
    ASSERT_EQ(frames.size(), size_t(kFrames));
    EXPECT_GE(frames.front().frame, first);
    for (size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i].frame, frames[0].frame + int(i));
    first = frames.back().frame + 1;
    EXPECT_EQ(ReaderValidate(folder, ""), 0);
  }
  for (const char* map : {"names", "named_ids", "value_names"})
    EXPECT_EQ(ReadFile(result["folder2"] + "/" + map + "_1.txt"), ReadFile(result["folder"] + "/" + map + ".txt")) << map;
}

// The wrapper imports each of kel's exports with the calling convention it has (stdcall for the
// three entry points, also under their 32-bit decorated names; cdecl for the rest: the import
// default is stdcall on 32-bit Windows), with byte flags, UTF-8 byte strings and one-byte results.
TEST(UnityPackageRuntime, ImportsEveryExportAsDeclared) {
  const std::string faults = TempDir() + "/faults.txt";
  std::ofstream(faults).close();
  auto [data, code] = InChild([&](const std::string&) {
    MonoHost host;
    if (!StartHost(host) || !host.OpenAssembly(kAssemblies + "/KELWrapper_Windows.dll")) return 10;
    int result = -1;
    if (!host.Invoke(kAssemblies + "/KelTestPlayer.dll", "KelTest", "Imports", "Check", {KEL_EXPORT_TABLE, faults}, &result))
      return 12;
    return result == 0 ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << ReadFile(faults);
  std::remove(faults.c_str());
}

// The editor window's view: with Python on the PATH, the reader's view of a capture is written
// where the window asks for it.
TEST(UnityPackageEditor, ViewRunsTheReaderOnACapture) {
  if (!fs::exists(kReader + "/kelcap/view.py") && !fs::exists(kReader + "/kelcap/view"))
    GTEST_SKIP() << "the reader has no view yet";
  auto [data, code] = InChild([](const std::string&) { return PlayPackagedGame("1", ""); });
  ASSERT_EQ(code, 0);
  const std::string capture = ReadKeys(data + "/result.txt")["folder"];
  const std::string view = capture + "/view";
  auto [unused, viewCode] = InChild([&](const std::string&) {
    MonoHost host;
    if (!StartHost(host)) return 10;
    int result = 0;
    if (!host.Invoke(kAssemblies + "/KelTestViewer.dll", "KelTest", "Viewer", "Run", {capture, view, kReader}, &result))
      return 12;
    return result == 1 ? 0 : 20 - result;
  });
  EXPECT_EQ(viewCode, 0) << ReadFile(view + ".error.txt");
  EXPECT_TRUE(fs::exists(view + "/index.html"));
}
