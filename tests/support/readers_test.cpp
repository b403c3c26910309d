// readers_test.cpp - the shared readers against the library's own writers: names and trees
// written through the exports read back whole, with and without an output key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/call_tree.h"
#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "fixtures/files.h"
#include "fixtures/name_map.h"
#include "fixtures/tree_file.h"
#include "plugin/exports.h"
#include "tests/support/case_paths.h"
#include "tests/support/sampling.h"

using namespace kel;
using namespace kel::test;

namespace {
MonoMethodCallNode* Add(MonoMethodCallNode* parent, const std::string& name) {
  MonoMethodCallNode tmpl;
  tmpl.Load(Intern(name.c_str()), true);
  MonoMethodCallNode* n = FindOrCreateChild(parent, &tmpl, false);
  n->value = 500;
  n->count = 1;
  return n;
}
}  // namespace

// Keys shorter and longer than the names, so the key wraps inside a record and restarts at
// the next one; names long enough to carry a comma and many key turns.
TEST(SupportReaders, NameMapAndTreeReadBackWhatTheLibraryWrote) {
  const char* keys[] = {nullptr, "k", "k3y", "a much longer key than any name here"};
  int frame = 0;
  for (const char* key : keys) {
    SCOPED_TRACE(key ? key : "(text)");
    MonoMethodCallNode* root = &StartSampling()->cpuTree.root;
    MarkStartTime(key);
    std::string tag = key ? std::to_string(std::string(key).size()) : "text";
    std::string names = TempPath("names_" + tag), ids = TempPath("ids_" + tag), cpu = TempPath("cpu_" + tag);
    IdMapFile(names.c_str(), ids.c_str());
    LogCpuFile(cpu.c_str());
    std::string a = "Game.A" + tag, b = "Game.B, with a comma " + tag, c = "C" + tag;
    std::string d = "Game.Systems.Long:Name (" + std::string(70, 'x') + ") " + tag;
    Add(Add(Add(root, a), b), c);
    Add(root->children.Find(uint32_t(Intern(a.c_str()))), d);
    SetFrameAtEnd(++frame);  // frame numbers only grow
    MonoStop();

    NameMapFile file = ParseNameMapFile(ReadFile(names), key ? key : "");
    EXPECT_EQ(file.binary, key != nullptr);
    EXPECT_EQ(file.torn, std::string::npos);
    NameMap map = ReadNameMap(names, key ? key : "");
    for (const std::string& name : {a, b, c, d}) EXPECT_EQ(map[uint32_t(Intern(name.c_str()))], name);

    std::vector<TreeBlock> blocks = ReadTree(cpu, map);
    ASSERT_EQ(blocks.size(), 1u);
    const TreeBlock& f = blocks[0];
    EXPECT_EQ(f.frame, frame);
    const TreeLine* cl = f.Find(c);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->depth, 3);
    EXPECT_EQ(cl->fields, 5);
    EXPECT_EQ(cl->value, 500u);
    EXPECT_TRUE(cl->leaf);
    EXPECT_EQ(f.Parent(*cl)->name, b);
    EXPECT_TRUE(f.HasAncestor(*cl, a));
    EXPECT_FALSE(f.HasAncestor(*cl, d));
    EXPECT_EQ(f.Path(int(cl - f.lines.data())), "/" + a + "/" + b + "/" + c);
    const TreeLine* al = f.Find(a);
    ASSERT_NE(al, nullptr);
    EXPECT_FALSE(al->leaf);
    EXPECT_EQ(f.Parent(*f.Find(d)), al);
    EXPECT_EQ(f.Parent(*al), &f.lines[0]);
    EXPECT_EQ(f.lines[0].depth, 0);

    // A file cut inside its last entry is reported torn at that entry, and the entries
    // before it stay readable.
    std::string bytes = ReadFile(names);
    NameMapFile cut = ParseNameMapFile(bytes.substr(0, bytes.size() - 3), key ? key : "");
    EXPECT_NE(cut.torn, std::string::npos);
    EXPECT_LT(cut.torn, bytes.size() - 3);
    EXPECT_GE(cut.records.size(), file.records.size() - 1);
  }
}

TEST(SupportReaders, LinesSplitAtCrLfOnly) {
  EXPECT_EQ(Lines("a\r\nb\nc\r\n\r\nlast"), (std::vector<std::string>{"a", "b\nc", "", "last"}));
  EXPECT_TRUE(Lines("").empty());
}
