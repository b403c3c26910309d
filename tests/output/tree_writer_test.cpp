// tree_writer_test.cpp - the buffered tree writer against plain printf lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "core/call_tree.h"
#include "core/name_registry.h"
#include "fixtures/files.h"
#include "mono/mono_api.h"
#include "output/channels.h"
#include "output/tree_writer.h"
#include "plugin/exports.h"
#include "tests/support/case_paths.h"
#include "tests/support/sampling.h"

using namespace kel;
using namespace kel::test;

namespace {
// What the writer must produce, written the plain way.
void Reference(CallTree* tree, MonoMethodCallNode* node, std::FILE* file, int depth) {
  if (!node->touched) return;
  bool leaf = node->children.empty();
  if (leaf && tree->kind == kLuaCpuTree && node->IsEmpty()) return;
  if (leaf && tree->skipSmallLeaves && node->IsSmall()) return;
  if (tree->longFormat)
    std::fprintf(file, "%d,%u,%u,%u,%u,%u,%u\r\n", depth, node->Identity(), node->id, node->value, node->count,
                 node->value2, node->count2);
  else
    std::fprintf(file, "%d,%u,%u,%u,%u\r\n", depth, node->Identity(), node->id, node->value, node->count);
  for (const auto& entry : node->children) Reference(tree, entry.second, file, depth + 1);
}

std::string Write(void (*writer)(CallTree*, MonoMethodCallNode*, std::FILE*, int), CallTree* tree,
                  const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  writer(tree, &tree->root, f, 0);
  std::fclose(f);
  return ReadFile(path);
}
void Kel(CallTree* t, MonoMethodCallNode* n, std::FILE* f, int d) { WriteNode(t, n, f, d, true); }

// What the name map and the named-id list must receive: each id the first time the walk
// meets it, in the walk's order, named as its node names it.
struct NameReference {
  std::set<uint32_t> written{0};  // the root was named before
  std::string names, ids;
  const char* key = nullptr;  // binary form when set

  void Walk(CallTree* tree, MonoMethodCallNode* node, int depth, bool main) {
    if (!node->touched) return;
    if (node->children.empty() && tree->skipSmallLeaves && node->IsSmall()) return;
    if (written.insert(node->id).second) {
      std::string text = std::string(!main && depth == 1 ? "[Thread] " : "") + (node->Name() ? node->Name() : "");
      if (key) {
        const uint32_t id = node->id, n = uint32_t(text.size());
        names += std::string({char(id), char(id >> 8), char(id >> 16), char(id >> 24), char(n), char(n >> 8)});
        for (size_t i = 0; i < text.size(); ++i) names += char(text[i] ^ key[i % std::strlen(key)]);
      } else {
        names += std::to_string(node->id) + "," + text + "\r\n";
      }
      if (node->named && !node->IsRegisteredSample()) ids += std::to_string(node->id) + "\r\n";
    }
    for (const auto& entry : node->children) Walk(tree, entry.second, depth + 1, main);
  }
};

char* MethodName(mono::MonoMethod* m, int32_t) {
  static char text[32];
  std::snprintf(text, sizeof text, "Game:M%llx", static_cast<unsigned long long>(uintptr_t(m)));
  return text;
}
}  // namespace

// A tree of the other-threads profile whose names repeat under many parents: pushed names,
// numbered samples and methods, some of which share their low 32 bits (one id, whose first
// node in the walk names it). Every form of the map gets the reference's bytes.
TEST(TreeWriter, NamesEachNewIdOnceInWalkOrder) {
  StartSampling();
  mono::g_mono.mono_method_full_name = MethodName;
  for (const char* key : {static_cast<const char*>(nullptr), "walk-key"}) {
    MarkStartTime(key);
    std::string names = TempPath("names"), ids = TempPath("ids");
    IdMapFile(names.c_str(), ids.c_str());
    MonoMethodCallTree tree;
    tree.root.touched = 1;
    std::FILE* lines = std::fopen(TempPath("lines").c_str(), "wb");
    WriteNode(&tree, &tree.root, lines, 0, false);  // the root is named before the reference starts
    FlushNameMaps();
    const size_t before = ReadFile(names).size();
    tree.skipSmallLeaves = 1;

    std::mt19937 rng(key ? 3 : 4);
    std::vector<uint64_t> keys;
    std::vector<bool> named;
    for (int i = 0; i < 300; ++i) {
      keys.push_back(Intern(("Walk" + std::string(key ? "B" : "T") + std::to_string(i)).c_str()));
      named.push_back(true);
    }
    for (int i = 0; i < 40; ++i) {
      keys.push_back(NewBoundName(std::to_string(i).c_str())->Id());
      named.push_back(true);
    }
    for (int i = 0; i < 200; ++i) {
      const uint64_t low = rng() | 0x80000000u;  // no pushed name's id: the set is process-wide
      keys.push_back(low | uint64_t(1) << 40);
      keys.push_back(low | uint64_t(2) << 40);
      named.push_back(false);
      named.push_back(false);
    }
    std::vector<MonoMethodCallNode*> nodes{&tree.root};
    for (int i = 0; i < 5000; ++i) {
      const size_t k = rng() % keys.size();
      MonoMethodCallNode tmpl;
      tmpl.Load(keys[k], named[k]);
      MonoMethodCallNode* n = FindOrCreateChild(nodes[rng() % nodes.size()], &tmpl, false);
      n->value = rng() % 3 ? 500 : 50;  // some leaves are skipped, and so not named
      nodes.push_back(n);
    }
    for (MonoMethodCallNode* n : nodes)
      if (rng() % 30 == 0) n->touched = 0;
    tree.root.touched = 1;

    NameReference reference;
    reference.key = key;
    reference.Walk(&tree, &tree.root, 0, false);
    WriteNode(&tree, &tree.root, lines, 0, false);
    std::fclose(lines);
    MonoStop();
    EXPECT_EQ(ReadFile(names).substr(before), reference.names) << (key ? "keyed binary" : "text");
    EXPECT_EQ(ReadFile(ids), reference.ids) << (key ? "keyed binary" : "text");
  }
  MarkStartTime(nullptr);
  mono::g_mono.mono_method_full_name = nullptr;
}

// Random trees, partly touched, with counters across the whole 32-bit range, in every mode.
TEST(TreeWriter, MatchesPrintfLinesByteForByte) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    MonoMethodCallTree tree;
    tree.kind = round % 3 == 2 ? kLuaCpuTree : kCpuTree;
    tree.skipSmallLeaves = round % 2;
    tree.longFormat = round >= 3;
    std::vector<MonoMethodCallNode*> nodes{&tree.root};
    for (int i = 0; i < 4000; ++i) {
      MonoMethodCallNode tmpl;
      tmpl.Load(uint64_t(rng()) << (rng() % 2 ? 0 : 20), false);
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
  for (uint32_t i = 1; i <= 200000; ++i) {
    MonoMethodCallNode tmpl;
    tmpl.Load(i, false);
    n = FindOrCreateChild(n, &tmpl, false);
    n->value = 1000;
  }
  std::string path = TempPath("deep");
  std::string text = Write(Kel, &tree, path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200001);
  EXPECT_EQ(text.substr(text.rfind("\r\n", text.size() - 3) + 2, 7), "200000,");
  ResetSubtree(&tree.root);
  EXPECT_EQ(Write(Kel, &tree, path), "");
  WriteNode(&tree, nullptr, nullptr, 0, true);
  WriteNode(nullptr, &tree.root, nullptr, 0, true);
}
