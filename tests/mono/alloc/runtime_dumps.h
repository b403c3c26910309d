// runtime_dumps.h - runs the allocating game fixture on the Boehm runtime and reads back
// the GC tree, the call-tree dump, the name map and the object map dump.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mono_host.h"

namespace kel::test {

inline const std::string kFixtures = KEL_MONO_FIXTURE_DIR;
inline const char* const kAllocWrapper = "(wrapper managed-to-native) object:__icall_wrapper_ves_icall_object_new_specific";

struct Line {
  int depth = 0;
  unsigned identity = 0, id = 0, value = 0, count = 0, value2 = 0, count2 = 0;
  int parent = -1;
  std::string name;
};
// One "#n" block: the lines of one profile's tree.
struct Block {
  int frame = 0;
  std::vector<Line> lines;
  // Names from the root down, "/"-joined, of line i.
  std::string Path(int i) const {
    std::string path;
    for (int p = i; p > 0; p = lines[p].parent) path = "/" + lines[p].name + path;
    return path;
  }
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Node lines of 4 or 6 numbers after the depth, named through the text name map; the
// "[Thread] " prefix is kept out of the names.
inline std::vector<Block> ReadBlocks(const std::string& path, std::map<unsigned, std::string>& names) {
  std::vector<Block> blocks;
  std::vector<int> open;
  for (const std::string& text : Lines(ReadAll(path))) {
    if (text.empty()) continue;
    if (text[0] == '#') {
      blocks.push_back(Block{std::stoi(text.substr(1)), {}});
      open.clear();
      continue;
    }
    if (blocks.empty()) continue;
    Line l;
    std::sscanf(text.c_str(), "%d,%u,%u,%u,%u,%u,%u", &l.depth, &l.identity, &l.id, &l.value, &l.count, &l.value2,
                &l.count2);
    std::string name = names[l.id];
    l.name = name.rfind("[Thread] ", 0) == 0 ? name.substr(9) : name;
    open.resize(l.depth);
    l.parent = l.depth ? open[l.depth - 1] : -1;
    open.push_back(int(blocks.back().lines.size()));
    blocks.back().lines.push_back(l);
  }
  return blocks;
}

struct GameRun {
  int result = -2;
  std::map<unsigned, std::string> names;
  std::vector<Block> gc, alloc;
  std::vector<std::string> objmap, rawNames;
};

inline GameRun RunGame(const std::string& filters, const std::string& options) {
  GameRun run;
  char dirTemplate[] = "/tmp/kel_alloc_XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  MonoHost host;
  MonoHostOptions o;
  o.runtimePath = kBoehmRuntime;
  o.allocations = true;
  o.dllMap = {{"kel", KEL_LIBRARY_PATH}};
  EXPECT_TRUE(host.Start(o)) << host.error();
  EXPECT_TRUE(host.Invoke(kFixtures + "/AllocGame.dll", "", "AllocRun", "Run", {kBoehmRuntime, dir, filters, options},
                          &run.result))
      << host.error();
  run.rawNames = Lines(ReadAll(dir + "/names.txt"));
  for (const std::string& l : run.rawNames) {
    size_t comma = l.find(',');
    if (comma != std::string::npos) run.names[unsigned(std::stoul(l.substr(0, comma)))] = l.substr(comma + 1);
  }
  run.gc = ReadBlocks(dir + "/gc.txt", run.names);
  run.alloc = ReadBlocks(dir + "/alloc.txt", run.names);
  run.objmap = Lines(ReadAll(dir + "/objmap.txt"));
  return run;
}

// Sum of count over lines whose path ends with suffix.
inline unsigned CountAt(const Block& b, const std::string& suffix, std::vector<int>* where = nullptr) {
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
