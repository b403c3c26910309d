// name_map_bench.cpp - the first frame end after 10^5 new names, through the exports of the
// built library, against fprintf of the same name-map lines.
//
// The shape is a Lua game's first frame with 10^5 functions (Lua tree mode: 10^5 new nodes,
// 10^5 node lines and 10^5 name entries of about 60 characters). A name is new only once per
// process, so every kel round runs in a fresh child process: it loads the library, runs the
// frame and times SetFrameAtEnd. The baseline formats and flushes the same number of name
// lines of the same length with fprintf into a file in the same folder. Rounds interleave the
// text map, the keyed binary map, the frame end without a name map and the baseline.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "kel_library.h"

namespace {

constexpr int kNames = 100000;
const char kSource[] = "@Assets/Scripts/Gameplay/EnemySpawnSystem.lua";
const char kLuaPath[] = "/usr/lib/x86_64-linux-gnu/liblua5.4.so.0";

std::string g_dir;

// The game's script: 10^5 functions, each called once and each long enough (a microsecond or
// more) that its node is written. They are called from 1,000 systems of 100 calls each, as a
// game's code is spread over many functions (naming a caller scans its code).
constexpr int kPerSystem = 100;
std::string Script() {
  std::string s = "local M = {}\n";
  char line[96];
  for (int i = 0; i < kNames; ++i) {
    std::snprintf(line, sizeof line, "function M.update_%05d() for j = 1, 2000 do end end\n", i);
    s += line;
  }
  for (int g = 0; g < kNames / kPerSystem; ++g) {
    std::snprintf(line, sizeof line, "function M.system_%03d()\n", g);
    s += line;
    for (int i = g * kPerSystem; i < (g + 1) * kPerSystem; ++i) {
      std::snprintf(line, sizeof line, "  M.update_%05d()\n", i);
      s += line;
    }
    s += "end\n";
  }
  for (int g = 0; g < kNames / kPerSystem; ++g) {
    std::snprintf(line, sizeof line, "M.system_%03d()\n", g);
    s += line;
  }
  return s;
}

struct Lua {
  void* (*newstate)();
  void (*openlibs)(void*);
  int (*loadbufferx)(void*, const char*, size_t, const char*, const char*);
  int (*pcallk)(void*, int, int, int, intptr_t, void*);
};

// The forms of the round: the two name-map forms, and the frame end without a name map,
// which leaves the tree lines and the reset alone and so shows what naming adds.
enum class Map { kText, kKeyedBinary, kNone };

// One kel round in a child process: ns per name of the first frame end.
double KelRound(Map map) {
  const bool binary = map == Map::kKeyedBinary;
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    KelLibrary kel(KEL_LIBRARY_PATH);
    void* lib = dlopen(kLuaPath, RTLD_NOW | RTLD_GLOBAL);
    if (!lib) _exit(3);
    Lua lua{reinterpret_cast<void* (*)()>(dlsym(lib, "luaL_newstate")),
            reinterpret_cast<void (*)(void*)>(dlsym(lib, "luaL_openlibs")),
            reinterpret_cast<int (*)(void*, const char*, size_t, const char*, const char*)>(dlsym(lib, "luaL_loadbufferx")),
            reinterpret_cast<int (*)(void*, int, int, int, intptr_t, void*)>(dlsym(lib, "lua_pcallk"))};
    auto markStartTime = kel.Get<void (*)(const char*)>("MarkStartTime");
    auto startLuaOn = kel.Get<bool (*)(const char*, uint8_t, uint8_t)>("StartLuaOn");
    auto doLuaHook = kel.Get<void (*)(void*, uint8_t)>("DoLuaHook");
    auto idMapFile = kel.Get<void (*)(const char*, const char*)>("IdMapFile");
    auto logCpuFile = kel.Get<void (*)(const char*)>("LogCpuFile");
    auto setFrameAtEnd = kel.Get<void (*)(int32_t)>("SetFrameAtEnd");
    markStartTime(binary ? "bench-key" : nullptr);
    if (!startLuaOn(kLuaPath, 0, 1)) _exit(4);
    std::string prefix = g_dir + (map == Map::kText ? "/text_" : binary ? "/binary_" : "/none_");
    if (map != Map::kNone) idMapFile((prefix + "names").c_str(), (prefix + "ids").c_str());
    logCpuFile((prefix + "cpu").c_str());
    setFrameAtEnd(0);
    void* L = lua.newstate();
    lua.openlibs(L);
    std::string script = Script();
    if (lua.loadbufferx(L, script.data(), script.size(), kSource, nullptr) != 0) _exit(5);
    doLuaHook(L, 1);
    if (lua.pcallk(L, 0, 0, 0, 0, nullptr) != 0) _exit(6);
    doLuaHook(L, 0);
    double start = NowNanos();
    setFrameAtEnd(1);
    double result[2] = {(NowNanos() - start) / kNames, 0};
    struct stat st;
    if (stat((prefix + (map == Map::kNone ? "cpu" : "names")).c_str(), &st) == 0) result[1] = double(st.st_size);
    if (write(fds[1], result, sizeof result) != sizeof result) _exit(7);
    _exit(0);
  }
  close(fds[1]);
  double result[2] = {0, 0};
  if (read(fds[0], result, sizeof result) != sizeof result) {
    std::fprintf(stderr, "kel round failed\n");
    std::exit(2);
  }
  // Every name must be in the map (every node in the tree file), or the round measured less
  // than the shape.
  if (result[1] < double(kNames) * (map == Map::kNone ? 25 : 50)) {
    std::fprintf(stderr, "the file holds %.0f bytes: names or nodes are missing\n", result[1]);
    std::exit(2);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result[0];
}

// The same number of name lines, of the same shape, with fprintf; flushed and closed as the
// frame end leaves its map. The names are made beforehand: only the writing is timed.
double FprintfRound() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> v;
    char name[96];
    for (int i = 0; i < kNames; ++i) {
      std::snprintf(name, sizeof name, "update_%05d@%s:%d", i, kSource + 1, i + 2);
      v.push_back(name);
    }
    return v;
  }();
  std::string path = g_dir + "/fprintf_names";
  double start = NowNanos();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (int i = 0; i < kNames; ++i) std::fprintf(f, "%u,%s\r\n", uint32_t(i) * 2654435761u, names[i].c_str());
  std::fflush(f);
  std::fclose(f);
  return (NowNanos() - start) / kNames;
}

}  // namespace

int main() {
  char templ[] = "/tmp/kel_name_map_bench_XXXXXX";
  if (!mkdtemp(templ)) return 2;
  g_dir = templ;
  std::printf("first frame end after %d new Lua function names (Lua 5.4 tree mode), ns per name\n", kNames);
  std::vector<BenchCase> cases = {
      {"kel frame end, text name map", [] { return KelRound(Map::kText); }, {}},
      {"fprintf of the name lines", FprintfRound, {}},
      {"kel frame end, keyed binary name map", [] { return KelRound(Map::kKeyedBinary); }, {}},
      {"kel frame end, no name map (tree lines)", [] { return KelRound(Map::kNone); }, {}},
  };
  RunRounds(cases, 9);
  double text = RatioMedian(cases[0], cases[1]);
  double binary = RatioMedian(cases[2], cases[1]);
  std::printf("ratio kel text / fprintf:   %.3fx\n", text);
  std::printf("ratio kel binary / fprintf: %.3fx\n", binary);
  std::printf("of which the tree lines and reset alone / fprintf: %.3fx\n", RatioMedian(cases[3], cases[1]));
  Goal("first frame end after 1e5 new names, text map / fprintf of the name lines", text, "<=", 0.25);
  Goal("first frame end after 1e5 new names, keyed binary map / fprintf of the name lines", binary, "<=", 0.25);
  std::system(("rm -rf '" + g_dir + "'").c_str());
  return 0;
}
