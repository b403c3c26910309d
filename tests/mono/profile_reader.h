// profile_reader.h - reads the CPU tree file and the text name map back for tests.
#pragma once
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kel::test {

struct TreeLine {
  int depth = 0;
  unsigned identity = 0, id = 0, value = 0, count = 0;
  int parent = -1;  // index of the parent line in the frame, -1 for the root
  std::string name;
};

struct Frame {
  int number = 0;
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
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "id,name\r\n" lines.
inline std::map<unsigned, std::string> ReadNameMap(const std::string& path) {
  std::map<unsigned, std::string> names;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t comma = line.find(',');
    if (comma != std::string::npos) names[unsigned(std::stoul(line.substr(0, comma)))] = line.substr(comma + 1);
  }
  return names;
}

// Frame blocks "#n\r\n" followed by "depth,identity,id,value,count\r\n" lines.
inline std::vector<Frame> ReadTree(const std::string& path, const std::map<unsigned, std::string>& names) {
  std::vector<Frame> frames;
  std::istringstream in(ReadFile(path));
  std::string line;
  std::vector<int> stack;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      frames.emplace_back();
      frames.back().number = std::stoi(line.substr(1));
      stack.clear();
      continue;
    }
    if (frames.empty()) continue;
    TreeLine node;
    if (std::sscanf(line.c_str(), "%d,%u,%u,%u,%u", &node.depth, &node.identity, &node.id, &node.value, &node.count) != 5)
      continue;
    stack.resize(size_t(node.depth));
    node.parent = node.depth > 0 && !stack.empty() ? stack.back() : -1;
    auto found = names.find(node.id);
    if (found != names.end()) node.name = found->second;
    frames.back().lines.push_back(node);
    stack.push_back(int(frames.back().lines.size()) - 1);
  }
  return frames;
}

}  // namespace kel::test
