// registered_samples_test.cpp - registered samples, LogSample and broken parent chains.
#include <gtest/gtest.h>

#include <climits>

#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "engine/engine_samples.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/sampling.h"

using namespace kel;
using namespace kel::test;

namespace {
MonoMethodCallNode* Under(MonoMethodCallNode* parent, const char* name) {
  return parent ? parent->children.Find(uint32_t(Intern(name))) : nullptr;
}
}  // namespace

TEST(RegisteredSamples, LogSampleChargesTheNodeAndRelievesItsAncestors) {
  ThreadProfile* p = StartSampling();
  RegisterSample("C", "P");  // index 0
  RegisterSample("P", nullptr);  // index 1
  RegisterSample("C", "Q");  // index 2: the first parent stays
  EXPECT_TRUE(IsRegisteredSampleKey(Intern("C")));
  EXPECT_TRUE(IsRegisteredSampleKey(Intern("P")));
  EXPECT_FALSE(IsRegisteredSampleKey(Intern("Q")));

  KELEnginePushSample("Open");  // whatever is open plays no part
  LogSample(0, 5000, 1);
  MonoMethodCallNode* root = &p->cpuTree.root;
  MonoMethodCallNode* pn = Under(root, "P");
  MonoMethodCallNode* c = Under(pn, "C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value, 5u);
  EXPECT_EQ(c->count, 1u);
  EXPECT_EQ(pn->value, 0u);  // held less than 5: floor at 0
  EXPECT_TRUE(pn->touched);

  pn->value = 100;
  LogSample(2, 7999, 3);  // same node through the second index
  EXPECT_EQ(c->value, 12u);
  EXPECT_EQ(c->count, 4u);
  EXPECT_EQ(pn->value, 93u);
  LogSample(1, 999, 2);  // under a microsecond: the calls still count
  EXPECT_EQ(pn->value, 93u);
  EXPECT_EQ(pn->count, 2u);
  EXPECT_EQ(root->value, 0u);
}

TEST(RegisteredSamples, BadIndicesAndStatesAreIgnored) {
  ThreadProfile* p = StartSampling();
  LogSample(0, 1000, 1);  // nothing registered yet
  RegisterSample("X", nullptr);
  RegisterSample(nullptr, "X");  // keeps index 1 taken, names nothing
  RegisterSample("Y", nullptr);  // index 2
  for (int32_t bad : {-1, 1, 3, INT_MAX, INT_MIN}) LogSample(bad, 1000, 1);
  EXPECT_TRUE(p->cpuTree.root.children.empty());
  profilingMode = 2;
  LogSample(0, 1000, 1);
  EXPECT_TRUE(p->cpuTree.root.children.empty());
  profilingMode = 1;
  LogSample(2, 1000, 1);
  EXPECT_NE(Under(&p->cpuTree.root, "Y"), nullptr);
}

// A parent chain that comes back on itself stops at the repeated name, which then hangs
// under the root.
TEST(RegisteredSamples, ParentCyclesEndAtTheRoot) {
  ThreadProfile* p = StartSampling();
  RegisterSample("A", "B");  // 0
  RegisterSample("B", "A");  // 1
  RegisterSample("S", "S");  // 2
  LogSample(0, 2000, 1);
  LogSample(1, 3000, 1);
  LogSample(2, 4000, 1);
  MonoMethodCallNode* root = &p->cpuTree.root;
  EXPECT_EQ(Under(Under(root, "B"), "A")->value, 2u);
  EXPECT_EQ(Under(Under(root, "A"), "B")->value, 3u);
  EXPECT_EQ(Under(root, "S")->value, 4u);
}
