// cpu_tree_reader.h - the Lua CPU tree of one frame, read back through the shared tree-file
// reader, with each node's path of function names.
#pragma once
#include <string>
#include <vector>

#include "tests/support/name_map.h"
#include "tests/support/tree_file.h"

namespace kel::lua::test {

// A node below the root with its path: the function names (before "@") from depth 1 down,
// joined by "/".
struct TreeNode : kel::test::TreeLine {
  std::string path;
};

// The nodes of frame `frame` below the root, in file order.
inline std::vector<TreeNode> ReadFrame(const std::string& cpuPath, const std::string& namePath, int frame) {
  std::vector<TreeNode> nodes;
  for (const kel::test::TreeBlock& block : kel::test::ReadTree(cpuPath, kel::test::ReadNameMap(namePath))) {
    if (block.frame != frame) continue;
    std::vector<std::string> stack;
    for (const kel::test::TreeLine& line : block.lines) {
      if (line.depth == 0) continue;
      stack.resize(size_t(line.depth - 1));
      stack.push_back(line.name.substr(0, line.name.find('@')));
      TreeNode node{line, ""};
      for (size_t i = 0; i < stack.size(); ++i) node.path += (i ? "/" : "") + stack[i];
      nodes.push_back(node);
    }
  }
  return nodes;
}

inline const TreeNode* FindPath(const std::vector<TreeNode>& nodes, const std::string& path) {
  for (const TreeNode& n : nodes)
    if (n.path == path) return &n;
  return nullptr;
}

}  // namespace kel::lua::test
