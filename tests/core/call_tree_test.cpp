// call_tree_test.cpp - nodes, child lookup order, formatting, wrappers and the user-frame test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <cstdio>
#include <random>
#include <vector>
#include <string>

#include "core/call_tree.h"
#include "core/uint_format.h"
#include "core/name_registry.h"
#include "core/user_filters.h"
#include "mono/mono_api.h"

using namespace kel;

namespace {
// The template lives on this stack frame, so callers rely on getting back a node of the tree and
// not the template itself. With merge left false, the template's counters are not added to a child
// that already exists.
MonoMethodCallNode* Child(MonoMethodCallNode* parent, uint64_t key, bool named = false, bool merge = false) {
  MonoMethodCallNode tmpl;
  tmpl.Load(key, named);
  return FindOrCreateChild(parent, &tmpl, merge);
}
}  // namespace

TEST(CallNode, ConstructionCountersAndReset) {
  MonoMethodCallNode five(0x1234, false, 5);
  EXPECT_EQ(five.id, 0x1234u);
  EXPECT_EQ(five.value, 5u);
  EXPECT_EQ(five.count, 1u);
  EXPECT_EQ(five.value2, 5u);
  EXPECT_EQ(five.count2, 1u);
  MonoMethodCallNode zero(0x1234, false, 0);
  EXPECT_EQ(zero.value + zero.count + zero.value2 + zero.count2, 0u);
  // The argument arrives as 4294967293, which is -3 when read as signed.
  MonoMethodCallNode negative(1, false, uint32_t(-3));  // not > 0 as signed: no count
  EXPECT_EQ(negative.count, 0u);

  MonoMethodCallNode root;
  MonoMethodCallNode* c = Child(&root, 9);
  // Non-zero counters make the reset visible, and adding child 10 marks c as touched, so both
  // kinds of state have something to clear.
  c->value = c->count = c->value2 = c->count2 = 4;
  Child(c, 10);
  ResetSubtree(&root);
  EXPECT_EQ(c->value + c->count + c->value2 + c->count2, 0u);
  EXPECT_FALSE(c->touched);
  EXPECT_FALSE(root.touched);
  // A reset clears counters and flags but keeps the shape of the tree: parent link and children
  // survive.
  EXPECT_EQ(c->parent, &root);
  EXPECT_EQ(c->children.size(), 1u);
  // The root is a plain local node, so the child is destroyed by hand together with its own child.
  // It must come after the last read of c.
  DestroySubtree(c);
}

// 0x100000042 and 0x200000042 differ only above bit 31, so both lead to the child with id 0x42.
TEST(CallNode, FindOrCreateChildReusesNodesByLow32Bits) {
  MonoMethodCallTree tree;
  MonoMethodCallNode* first = Child(&tree.root, 0x100000042ull);
  first->value = 3;
  EXPECT_TRUE(tree.root.touched);
  // Clears the touched flags left by the first lookup, so the checks below can only pass if the
  // second lookup sets them again. It also zeroes the value, which is why 3 is stored once more.
  ResetSubtree(&tree.root);
  first->value = 3;
  MonoMethodCallNode* again = Child(&tree.root, 0x200000042ull);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->key, 0x100000042ull);  // keeps the first key
  EXPECT_EQ(again->value, 3u);            // no merge
  EXPECT_TRUE(again->touched);
  EXPECT_TRUE(tree.root.touched);

  MonoMethodCallNode tmpl;
  tmpl.Load(0x42, false);
  tmpl.value = 2;
  tmpl.count = 1;
  // With merge on, the template's counters are added to the existing child: value 3 + 2 = 5 and
  // count 0 + 1 = 1.
  EXPECT_EQ(FindOrCreateChild(&tree.root, &tmpl, true), first);
  EXPECT_EQ(first->value, 5u);
  EXPECT_EQ(first->count, 1u);
  EXPECT_EQ(FindOrCreateChild(nullptr, &tmpl, false), nullptr);
  EXPECT_EQ(FindOrCreateChild(&tree.root, nullptr, false), nullptr);
}

// The child map with its last-hit entry must behave like an ordered map under any mix of
// lookups and inserts.
TEST(CallNode, ChildrenStayInAscendingIdOrder) {
  MonoMethodCallTree tree;
  std::map<uint32_t, MonoMethodCallNode*> reference;
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    // At most 1000 different ids are possible in 3000 rounds, so at least 2000 rounds look up an
    // existing child. Ids with the top bit set would sort first if compared as signed, which the
    // final walk would catch.
    uint32_t id = rng() % 500 + (rng() % 2 ? 0x80000000u : 0);
    MonoMethodCallNode* node = Child(&tree.root, id);
    // emplace leaves an existing entry alone, so for a repeated id the check compares the node
    // returned now with the one returned the first time.
    auto inserted = reference.emplace(id, node);
    ASSERT_EQ(inserted.first->second, node) << id;
  }
  // This has to be an ASSERT: with unequal sizes the walk below could step past the end of the
  // reference map.
  ASSERT_EQ(tree.root.children.size(), reference.size());
  auto it = reference.begin();
  for (const auto& entry : tree.root.children) {
    EXPECT_EQ(entry.first, it->first);
    EXPECT_EQ(entry.second, it->second);
    ++it;
  }
}

TEST(CallNode, SmallEmptyAndFormat) {
  struct Case { uint32_t value, value2; bool small, empty; };
  // The limit for small lies between 99 and 100, and a value2 of just 1 is enough to make a node
  // neither small nor empty.
  const Case cases[] = {{99, 0, true, false}, {100, 0, false, false}, {0, 1, false, false}, {0, 0, true, true}};
  for (const Case& c : cases) {
    MonoMethodCallNode n;
    n.value = c.value;
    n.value2 = c.value2;
    EXPECT_EQ(n.IsSmall(), c.small) << c.value << "," << c.value2;
    EXPECT_EQ(n.IsEmpty(), c.empty) << c.value << "," << c.value2;
  }
  // Id and value are both the largest uint32, so a formatter that treated either as signed would
  // print -1.
  MonoMethodCallNode n(0xFFFFFFFFull, false, 0);
  n.value = 4294967295u;
  n.count = 12;
  n.value2 = 1;
  n.count2 = 2;
  // Taken from the node because the test does not fix its number; only the fields after it are
  // spelled out.
  std::string identity = std::to_string(n.Identity());
  EXPECT_EQ(std::string(n.Format(false)), identity + ",4294967295,4294967295,12");
  // The true form appends value2 and count2 to the same text.
  EXPECT_EQ(std::string(n.Format(true)), identity + ",4294967295,4294967295,12,1,2");
}

namespace {
// The text is static so that the returned pointer outlives the call; the next call overwrites it.
// The suffix appears only for a non-zero signature, which lets the test see what Name() passes.
char* FullName(mono::MonoMethod*, int32_t signature) {
  static std::string text;
  text = std::string("Game:Tick") + (signature ? " ()" : "");
  return &text[0];
}
}  // namespace

TEST(CallNode, Names) {
  MonoMethodCallNode root;
  EXPECT_STREQ(root.Name(), "[Root]");
  // A fresh name id with no text interned for it gives a null name, not an empty string.
  MonoMethodCallNode unnamedId(NewNameId(), true, 0);
  EXPECT_EQ(unnamedId.Name(), nullptr);
  NameId push = Intern("Physics");
  EXPECT_STREQ(MonoMethodCallNode(push, true, 0).Name(), "Physics");
  MonoMethodCallNode method(0x4000, false, 0);
  EXPECT_EQ(method.Name(), nullptr);  // no runtime bound
  mono::g_mono.mono_method_full_name = FullName;
  EXPECT_STREQ(method.Name(), "Game:Tick");  // without the signature
  // The function table is global, so the fake is unbound again for whatever runs after this test.
  mono::g_mono.mono_method_full_name = nullptr;
}

namespace {
// Methods 1..4 in classes with these namespaces, class names and method names.
struct FakeMethod { const char* ns; const char* klass; const char* name; };
// Entry 0 is blank so that the method number is also the array index.
const FakeMethod kMethods[] = {{}, {"Game.AI", "Brain", "Think"}, {"UnityEngine", "Object", "Find"},
                               {"Game.AI", "Brain", "get_Speed"}, {"Game.Editor", "Tool", "Run"}};
// The fake pointers are just small numbers and are never dereferenced. Class and method share the
// same number, so Of() serves both.
mono::MonoClass* GetClass(mono::MonoMethod* m) { return reinterpret_cast<mono::MonoClass*>(m); }
const FakeMethod& Of(void* p) { return kMethods[uintptr_t(p)]; }
const char* Namespace(mono::MonoClass* k) { return Of(k).ns; }
const char* ClassName(mono::MonoClass* k) { return Of(k).klass; }
const char* MethodName(mono::MonoMethod* m) { return Of(m).name; }
bool User(uint64_t method) { return MonoMethodCallNode(method, false, 0).IsUserFrame(); }
}  // namespace

// Filter entries accumulate from step to step, so the order matters: each expectation depends on
// all entries added before it.
TEST(CallNode, UserFrameFilters) {
  mono::g_mono.mono_method_get_class = GetClass;
  mono::g_mono.mono_class_get_namespace = Namespace;
  mono::g_mono.mono_class_get_name = ClassName;
  mono::g_mono.mono_method_get_name = MethodName;
  for (uint64_t m = 1; m <= 4; ++m) EXPECT_FALSE(User(m)) << "no lists";

  AddFilterEntry(kNamespaceInclude, "Game.");
  EXPECT_TRUE(User(1));
  EXPECT_FALSE(User(2));
  EXPECT_TRUE(User(4));
  EXPECT_FALSE(MonoMethodCallNode(1, true, 0).IsUserFrame());  // a named node never is

  // Includes are alternatives: method 2 now passes by its class Object, although its namespace
  // matches no entry.
  AddFilterEntry(kClassInclude, "Obj");
  EXPECT_TRUE(User(2));
  // An exclude beats an include: get_Speed drops out despite its Game.AI namespace, while Think in
  // the same class stays.
  AddFilterEntry(kMethodExclude, "get_");
  EXPECT_FALSE(User(3));
  EXPECT_TRUE(User(1));
  AddFilterEntry(kNamespaceExclude, "Game.Editor");
  EXPECT_FALSE(User(4));
  AddFilterEntry(kMethodInclude, "Find");  // recorded, not consulted
  EXPECT_TRUE(MatchesFilter(kMethodInclude, "Find"));
  // An unknown list number and a null text must both be tolerated; the first must not create a
  // list that matches.
  AddFilterEntry(9, "x");
  AddFilterEntry(1, nullptr);
  EXPECT_FALSE(MatchesFilter(9, "x"));
}

TEST(UintFormat, MatchesPrintfAtEveryDigitBoundary) {
  std::vector<uint32_t> values{0, 4294967295u};
  // Adds both sides of each digit change, such as 99 and 100, where a wrong digit count would
  // show.
  for (uint32_t p = 10; p <= 1000000000u; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    // Stops before the next step, since ten times this value does not fit in 32 bits.
    if (p == 1000000000u) break;
  }
  for (uint32_t v : values) {
    char mine[16], theirs[16];
    *AppendUint(mine, v) = '\0';
    std::snprintf(theirs, sizeof theirs, "%u", v);
    // The append functions return the end of the text without terminating it, so the test writes
    // the zero itself before comparing.
    EXPECT_STREQ(mine, theirs);
    *AppendInt(mine, int32_t(v)) = '\0';
    // As signed, 4294967295 becomes -1, the one negative number in the list; the others stay
    // positive or zero.
    std::snprintf(theirs, sizeof theirs, "%d", int32_t(v));
    EXPECT_STREQ(mine, theirs);
  }
}
