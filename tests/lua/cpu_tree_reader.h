// cpu_tree_reader.h - reads a frame of the CPU tree file back, with names from the name map.
#pragma once
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lua_test_runtime.h"

namespace kel::lua::test {

struct TreeNode {
  int depth = 0;
  std::string name;  // full display name
  std::string path;  // function names (before "@") from depth 1 down, joined by "/"
  uint32_t value = 0, count = 0, value2 = 0, count2 = 0;
  int fields = 0;
  bool leaf = true;
};

// id -> name from a text name map ("%u,%s" lines).
inline std::map<uint32_t, std::string> ReadNameMap(const std::string& path) {
  std::map<uint32_t, std::string> names;
  for (const std::string& line : Lines(ReadFile(path))) {
    size_t comma = line.find(',');
    if (comma != std::string::npos) names[uint32_t(std::strtoul(line.c_str(), nullptr, 10))] = line.substr(comma + 1);
  }
  return names;
}

// The node lines of frame `frame` in file order.
inline std::vector<TreeNode> ReadFrame(const std::string& cpuPath, const std::string& namePath, int frame) {
  auto names = ReadNameMap(namePath);
  std::vector<TreeNode> nodes;
  std::vector<std::string> stack;
  bool inFrame = false;
  for (const std::string& line : Lines(ReadFile(cpuPath))) {
    if (line[0] == '#') {
      inFrame = std::atoi(line.c_str() + 1) == frame;
      continue;
    }
    if (!inFrame) continue;
    std::vector<uint32_t> f;
    for (size_t at = 0; at <= line.size();) {
      size_t comma = line.find(',', at);
      if (comma == std::string::npos) comma = line.size();
      f.push_back(uint32_t(std::strtoul(line.substr(at, comma - at).c_str(), nullptr, 10)));
      at = comma + 1;
    }
    TreeNode n;
    n.depth = int(f[0]);
    n.fields = int(f.size());
    if (n.depth == 0) continue;  // the root
    n.name = names[f[2]];
    n.value = f[3];
    n.count = f[4];
    if (f.size() > 6) n.value2 = f[5], n.count2 = f[6];
    if (!nodes.empty() && nodes.back().depth < n.depth) nodes.back().leaf = false;
    stack.resize(size_t(n.depth - 1));
    stack.push_back(n.name.substr(0, n.name.find('@')));
    for (size_t i = 0; i < stack.size(); ++i) n.path += (i ? "/" : "") + stack[i];
    nodes.push_back(n);
  }
  return nodes;
}

inline const TreeNode* FindPath(const std::vector<TreeNode>& nodes, const std::string& path) {
  for (const TreeNode& n : nodes)
    if (n.path == path) return &n;
  return nullptr;
}

}  // namespace kel::lua::test
