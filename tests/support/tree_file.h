// tree_file.h - reads a call-tree file back: "#frame" blocks of node lines
// "depth,identity,id,value,count[,value2,count2]", each block rebuilt into a tree.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/name_map.h"

namespace kel::test {

struct TreeLine {
  int depth = 0;
  uint32_t identity = 0, id = 0, value = 0, count = 0, value2 = 0, count2 = 0;
  int fields = 0;     // numbers on the line: 5, or 7 in the long form
  int parent = -1;    // index of the parent line in its block, -1 for the root
  bool leaf = true;   // no line below it
  std::string name;   // the id's name in the name map, "" when it has none
};

// One "#frame" block: the lines of one profile's tree in file order, the root first.
struct TreeBlock {
  int frame = 0;
  std::vector<TreeLine> lines;

  // The first line named name, or null.
  const TreeLine* Find(const std::string& name) const {
    for (const TreeLine& line : lines)
      if (line.name == name) return &line;
    return nullptr;
  }
  const TreeLine* Parent(const TreeLine& line) const { return line.parent < 0 ? nullptr : &lines[line.parent]; }
  // Whether some ancestor of line is named name.
  bool HasAncestor(const TreeLine& line, const std::string& name) const {
    for (const TreeLine* p = Parent(line); p; p = Parent(*p))
      if (p->name == name) return true;
    return false;
  }
  // Names from below the root down to line i, each after a "/".
  std::string Path(int i) const {
    std::string path;
    for (int p = i; p >= 0 && lines[p].depth > 0; p = lines[p].parent) path = "/" + lines[p].name + path;
    return path;
  }
};

// Lines before the first block, lines of fewer than five numbers and lines of a negative
// depth are passed over.
inline std::vector<TreeBlock> ParseTree(const std::string& text, const NameMap& names) {
  std::vector<TreeBlock> blocks;
  std::vector<int> open;  // index of the last line at each depth
  for (const std::string& line : Lines(text)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      blocks.emplace_back();
      blocks.back().frame = std::atoi(line.c_str() + 1);
      open.clear();
      continue;
    }
    if (blocks.empty()) continue;
    std::vector<uint32_t> f;
    for (size_t at = 0; at <= line.size();) {
      size_t comma = line.find(',', at);
      if (comma == std::string::npos) comma = line.size();
      f.push_back(uint32_t(std::strtoul(line.c_str() + at, nullptr, 10)));
      at = comma + 1;
    }
    if (f.size() < 5 || int(f[0]) < 0) continue;
    TreeLine node;
    node.depth = int(f[0]);
    node.identity = f[1], node.id = f[2], node.value = f[3], node.count = f[4];
    if (f.size() > 6) node.value2 = f[5], node.count2 = f[6];
    node.fields = int(f.size());
    auto named = names.find(node.id);
    if (named != names.end()) node.name = named->second;
    std::vector<TreeLine>& lines = blocks.back().lines;
    open.resize(size_t(node.depth), -1);
    node.parent = node.depth > 0 ? open[size_t(node.depth) - 1] : -1;
    if (node.parent >= 0) lines[size_t(node.parent)].leaf = false;
    open.push_back(int(lines.size()));
    lines.push_back(node);
  }
  return blocks;
}

inline std::vector<TreeBlock> ReadTree(const std::string& path, const NameMap& names) {
  return ParseTree(ReadFile(path), names);
}

}  // namespace kel::test
