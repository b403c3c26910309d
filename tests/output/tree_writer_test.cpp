// tree_writer_test.cpp - the buffered tree writer against plain printf lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/call_tree.h"
#include "fixtures/files.h"
#include "output/tree_writer.h"
#include "tests/support/case_paths.h"

using namespace kel;
using namespace kel::test;

namespace {
// What the writer must produce, written the plain way.
void Reference(CallTree* tree, MonoMethodCallNode* node, std::FILE* file, int depth) {
  // Returning before the loop drops the whole subtree, even where nodes below are touched.
  if (!node->touched) return;
  // Counts children whether touched or not, so a node with only untouched children is no leaf and
  // escapes both filters below.
  bool leaf = node->children.empty();
  if (leaf && tree->kind == kLuaCpuTree && node->IsEmpty()) return;
  if (leaf && tree->skipSmallLeaves && node->IsSmall()) return;
  if (tree->longFormat)
    std::fprintf(file, "%d,%u,%u,%u,%u,%u,%u\r\n", depth, node->Identity(), node->id, node->value, node->count,
                 node->value2, node->count2);
  else
    std::fprintf(file, "%d,%u,%u,%u,%u\r\n", depth, node->Identity(), node->id, node->value, node->count);
  // Parents come before their children, and siblings follow the container's order, which the
  // tested writer has to match.
  for (const auto& entry : node->children) Reference(tree, entry.second, file, depth + 1);
}

std::string Write(void (*writer)(CallTree*, MonoMethodCallNode*, std::FILE*, int), CallTree* tree,
                  const std::string& path) {
  // Binary mode keeps the line ends as written, and "wb" empties a file left by an earlier call on
  // the same path.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  writer(tree, &tree->root, f, 0);
  std::fclose(f);
  return ReadFile(path);
}
void Kel(CallTree* t, MonoMethodCallNode* n, std::FILE* f, int d) { WriteNode(t, n, f, d, true); }
}  // namespace

// Random trees, partly touched, with counters across the whole 32-bit range, in every mode.
TEST(TreeWriter, MatchesPrintfLinesByteForByte) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    MonoMethodCallTree tree;
    // Rounds 2 and 5 use the Lua kind, odd rounds skip small leaves, and rounds 3 to 5 use the
    // long format; round 5 thus combines all three.
    tree.kind = round % 3 == 2 ? kLuaCpuTree : kCpuTree;
    tree.skipSmallLeaves = round % 2;
    tree.longFormat = round >= 3;
    std::vector<MonoMethodCallNode*> nodes{&tree.root};
    for (int i = 0; i < 4000; ++i) {
      MonoMethodCallNode tmpl;
      tmpl.Load(uint64_t(rng()) << (rng() % 2 ? 0 : 20), false);
      // The parent is drawn from the nodes so far, which gives mixed depths and fan-outs. A
      // repeated key may return an existing child, so the list can hold a node twice.
      MonoMethodCallNode* n = FindOrCreateChild(nodes[rng() % nodes.size()], &tmpl, false);
      uint32_t scale = rng() % 4;
      n->value = scale == 0 ? 0 : scale == 1 ? rng() % 200 : rng();
      n->count = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 1000;
      n->value2 = rng() % 2 ? 0 : rng();
      n->count2 = rng();
      nodes.push_back(n);
    }
    for (MonoMethodCallNode* n : nodes)
      if (rng() % 40 == 0) n->touched = 0;
    // The root is in the list too and may just have been cleared; then both outputs would be empty
    // and the comparison would prove nothing.
    tree.root.touched = 1;
    std::string expected = Write(
        [](CallTree* t, MonoMethodCallNode* n, std::FILE* f, int d) { Reference(t, n, f, d); }, &tree,
        TempPath("reference"));
    ASSERT_GT(expected.size(), 10000u);
    EXPECT_EQ(Write(Kel, &tree, TempPath("kel")), expected) << "round " << round;
  }
}

TEST(TreeWriter, DeepChainsAndMissingPieces) {
  MonoMethodCallTree tree;
  MonoMethodCallNode* n = &tree.root;
  // A single chain 200000 levels deep, where a writer using one stack frame per level could run
  // out of stack.
  for (uint32_t i = 1; i <= 200000; ++i) {
    MonoMethodCallNode tmpl;
    tmpl.Load(i, false);
    n = FindOrCreateChild(n, &tmpl, false);
    n->value = 1000;
  }
  std::string path = TempPath("deep");
  std::string text = Write(Kel, &tree, path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200001);
  // The search starts before the final line end, so it finds the one preceding the last line. The
  // root has depth 0, so the last node's depth is 200000.
  EXPECT_EQ(text.substr(text.rfind("\r\n", text.size() - 3) + 2, 7), "200000,");
  ResetSubtree(&tree.root);
  EXPECT_EQ(Write(Kel, &tree, path), "");
  // No result to compare: these calls only have to return when node, tree or file is null.
  WriteNode(&tree, nullptr, nullptr, 0, true);
  WriteNode(nullptr, &tree.root, nullptr, 0, true);
}
