// runtime_dumps.h - runs the allocating game fixture on the Boehm runtime and reads back
// the GC tree, the call-tree dump, the name map and the object map dump.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/name_map.h"
#include "fixtures/scratch.h"
#include "fixtures/tree_file.h"
#include "mono_host.h"

namespace kel::test {

inline const std::string kFixtures = KEL_MONO_FIXTURE_DIR;
inline const char* const kAllocWrapper = "(wrapper managed-to-native) object:__icall_wrapper_ves_icall_object_new_specific";

// The tree file's blocks, named without the "[Thread] " prefix that names other threads.
inline std::vector<TreeBlock> ReadBlocks(const std::string& path, const NameMap& names) {
  std::vector<TreeBlock> blocks = ReadTree(path, names);
  for (TreeBlock& block : blocks)
    for (TreeLine& line : block.lines)
      if (line.name.rfind("[Thread] ", 0) == 0) line.name.erase(0, 9);
  return blocks;
}

struct GameRun {
  int result = -2;
  NameMap names;
  std::vector<TreeBlock> gc, alloc;
  std::vector<std::string> objmap, rawNames;
};

inline GameRun RunGame(const std::string& filters, const std::string& options) {
  GameRun run;
  const std::string dir = TempDir();
  MonoHost host;
  MonoHostOptions o;
  o.runtimePath = kBoehmRuntime;
  o.allocations = true;
  o.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  EXPECT_TRUE(host.Start(o)) << host.error();
  EXPECT_TRUE(host.Invoke(kFixtures + "/AllocGame.dll", "", "AllocRun", "Run", {kBoehmRuntime, dir, filters, options},
                          &run.result))
      << host.error();
  run.rawNames = Lines(ReadFile(dir + "/names.txt"));
  run.names = ReadNameMap(dir + "/names.txt");
  run.gc = ReadBlocks(dir + "/gc.txt", run.names);
  run.alloc = ReadBlocks(dir + "/alloc.txt", run.names);
  run.objmap = Lines(ReadFile(dir + "/objmap.txt"));
  return run;
}

// Sum of count over lines whose path ends with suffix.
inline unsigned CountAt(const TreeBlock& b, const std::string& suffix, std::vector<int>* where = nullptr) {
  unsigned total = 0;
  for (int i = 0; i < int(b.lines.size()); ++i) {
    std::string path = b.Path(i);
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      total += b.lines[i].count;
      if (where) where->push_back(i);
    }
  }
  return total;
}

// Object map figures of class name at node identity: {bytes, objects}.
inline std::pair<unsigned, unsigned> MapEntry(const GameRun& r, unsigned identity, const std::string& klass) {
  std::pair<unsigned, unsigned> sum{0, 0};
  for (const std::string& l : r.objmap) {
    unsigned node, bytes, objects;
    char name[256];
    if (std::sscanf(l.c_str(), "%u,%255[^,],%u,%u", &node, name, &bytes, &objects) == 4 && node == identity &&
        klass == name) {
      sum.first += bytes;
      sum.second += objects;
    }
  }
  return sum;
}

inline const std::string kBuild = "/AllocGame.Logic.Level:Build/AllocGame.Logic.Spawner:SpawnBullets/" + std::string(kAllocWrapper);
inline const std::string kFill = "/AllocGame.Engine.Pool:Fill/AllocGame.Engine.Helper:Make/" + std::string(kAllocWrapper);


}  // namespace kel::test
