// engine_samples_test.cpp - pushes and pops by name and index, LeaveCurrent, the mask, modes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "engine/engine_samples.h"
#include "engine/sample_mask.h"
#include "mono/mono_api.h"
#include "mono/profiler_record.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/sampling.h"

using namespace kel;
using namespace kel::test;

namespace {
MonoMethodCallNode* Root(ThreadProfile* p) { return &p->cpuTree.root; }
MonoMethodCallNode* ChildNamed(MonoMethodCallNode* parent, const char* name) {
  for (const auto& entry : parent->children)
    if (entry.second->named && NameOf(entry.second->key) && std::strcmp(NameOf(entry.second->key), name) == 0)
      return entry.second;
  return nullptr;
}
}  // namespace

TEST(EngineSamples, NestedPushesBuildTheTreeAndReuseNodes) {
  ThreadProfile* p = StartSampling();
  KELEnginePushSample("A");
  KELEnginePushSample("B");
  EXPECT_EQ(KELEngineCheckStack(), 2u);
  KELEnginePopSample();
  KELEnginePushSample("B");
  KELEnginePopSample();
  KELEnginePopSample();
  EXPECT_EQ(KELEngineCheckStack(), 0u);
  KELEnginePopSample();  // unmatched: ignored
  EXPECT_EQ(KELEngineCheckStack(), 0u);
  EXPECT_EQ(p->cursor, nullptr);
  MonoMethodCallNode* a = ChildNamed(Root(p), "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->count, 1u);
  EXPECT_EQ(Root(p)->children.size(), 1u);
  MonoMethodCallNode* b = ChildNamed(a, "B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->count, 2u);
  KELEnginePushSample(nullptr);
  EXPECT_EQ(KELEngineCheckStack(), 0u);
}

// One buffer refilled for every push, as a marshalled name arrives: the text decides the
// node, whatever was pushed from that address or just before it; names past the cap share
// a node. The run repeats (the order remembered from the pass before holds), then comes
// reversed and rotated (it holds nowhere, or for names that differ only at the end).
TEST(EngineSamples, PushesFromOneReusedBufferFollowItsText) {
  ThreadProfile* p = StartSampling();
  static char buffer[300];
  const std::string capped(200, 'c');
  std::vector<std::string> run = {"Alpha", "Alp", "Alphabet", "Alpha", capped + "x", capped, capped + "yz",
                                  capped.substr(0, 199)};
  std::vector<std::string> pushes;
  for (int pass = 0; pass < 2; ++pass) pushes.insert(pushes.end(), run.begin(), run.end());
  pushes.insert(pushes.end(), run.rbegin(), run.rend());
  std::rotate(run.begin(), run.begin() + 3, run.end());
  pushes.insert(pushes.end(), run.begin(), run.end());
  std::map<std::string, uint32_t> expected;
  for (const std::string& text : pushes) {
    ++expected[text.substr(0, 200)];
    std::strcpy(buffer, text.c_str());
    KELEnginePushSample(buffer);
    KELEnginePopSample();
  }
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(expected[capped], 12u);
  for (const auto& [text, calls] : expected) {
    MonoMethodCallNode* node = ChildNamed(Root(p), text.c_str());
    ASSERT_NE(node, nullptr) << text;
    EXPECT_EQ(node->count, calls) << text;
  }
  EXPECT_EQ(Root(p)->children.size(), expected.size());
}

// A push is first compared with the name that came after the previous one last time, which
// may be longer than the text pushed now: that text may end where readable memory ends.
TEST(EngineSamples, AShortNameAtTheEndOfReadableMemoryAfterALongOne) {
  ThreadProfile* p = StartSampling();
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  char* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  const std::string before = "Frame.Before", longer(120, 'L');
  for (const char* text : {before.c_str(), longer.c_str()}) {  // longer now follows before
    KELEnginePushSample(text);
    KELEnginePopSample();
  }
  for (size_t length : {0, 1, 5, 9, 119}) {
    char* at = pages + page - (length + 1);
    std::memset(at, 'L', length);
    at[length] = '\0';
    KELEnginePushSample(before.c_str());
    KELEnginePopSample();
    KELEnginePushSample(at);
    KELEnginePopSample();
    MonoMethodCallNode* node = ChildNamed(Root(p), std::string(length, 'L').c_str());
    ASSERT_NE(node, nullptr) << length;
    EXPECT_EQ(node->count, 1u) << length;
  }
  EXPECT_EQ(ChildNamed(Root(p), longer.c_str())->count, 1u);
  munmap(pages, 2 * page);
}

TEST(EngineSamples, IndexPushesAreNamedByTheirDecimalText) {
  ThreadProfile* p = StartSampling();
  KELEnginePushSampleId(7);
  KELEnginePopSampleId(7);
  KELEnginePushSampleId(7);
  KELEnginePopSampleId(7);
  ASSERT_EQ(Root(p)->children.size(), 1u);
  MonoMethodCallNode* seven = Root(p)->children[0].second;
  EXPECT_STREQ(NameOf(seven->key), "7");
  EXPECT_EQ(seven->count, 2u);
  EXPECT_EQ(SampleIndexId(7), seven->key);
  EXPECT_NE(Intern("7"), seven->key);
  KELEnginePushSampleId(131071);
  KELEnginePopSample();
  EXPECT_STREQ(NameOf(SampleIndexId(131071)), "131071");
  // Indices the table has no slot for are ignored altogether, their pops too: the pop of
  // an ignored push must not close the sample around it.
  KELEnginePushSample("Around");
  MonoMethodCallNode* around = p->cursor;
  for (int32_t bad : {-1, 131072, INT_MAX, INT_MIN}) {
    KELEnginePushSampleId(bad);
    EXPECT_EQ(KELEngineCheckStack(), 1u) << bad;
    EXPECT_EQ(SampleIndexId(bad), 0u);
    KELEnginePopSampleId(bad);
    EXPECT_EQ(p->cursor, around) << bad;
    EXPECT_EQ(KELEngineCheckStack(), 1u) << bad;
  }
  KELEnginePopSampleId(7);
  EXPECT_EQ(p->cursor, nullptr);
  EXPECT_EQ(around->children.size(), 0u);
  EXPECT_EQ(Root(p)->children.size(), 3u);
}

TEST(EngineSamples, IgnoredOffTheMainThreadOrOutsideMethodSampling) {
  ThreadProfile* p = StartSampling();
  profilingMode = 2;
  KELEnginePushSample("A");
  EXPECT_EQ(KELEngineCheckStack(), 0u);
  profilingMode = 1;
  mainThreadId = platform::CurrentThreadId() + 1;
  KELEnginePushSample("A");
  KELEnginePushSampleId(3);
  EXPECT_EQ(KELEngineCheckStack(), 0u);
  EXPECT_TRUE(Root(p)->children.empty());
}

TEST(EngineSamples, PopsAndMethodLeavesAroundManagedMethods) {
  ThreadProfile* p = StartSampling();
  EnterChild(p, 0x1000, false);  // a managed method
  MonoMethodCallNode* method = p->cursor;
  KELEnginePushSample("S");
  KELEnginePushSample("T");
  LeaveCurrent(p, 0x1000);  // the method leaves: S and T close with it
  EXPECT_EQ(p->cursor, nullptr);

  EnterChild(p, 0x1000, false);
  EXPECT_EQ(p->cursor, method);
  KELEnginePushSample("S");
  KELEnginePopSample();
  KELEnginePopSample();  // an engine pop while the method is current: it stays open
  EXPECT_EQ(p->cursor, method);
  EXPECT_EQ(KELEngineCheckStack(), 1u);  // depth was 3, two pops applied
  LeaveCurrent(p, 0);
  EXPECT_EQ(p->cursor, method);
  LeaveCurrent(p, 0x1000);
  EXPECT_EQ(p->cursor, nullptr);
  LeaveCurrent(p, 0x1000);  // nothing current: only the clock restarts
  EXPECT_EQ(p->cursor, nullptr);
}

TEST(EngineSamples, HotMethodsAtExactlyThousandEntries) {
  ThreadProfile* p = StartSampling();
  cpuProfileMode = 1;
  for (int i = 0; i < 999; ++i) {
    EnterChild(p, 0x2000, false);
    LeaveCurrent(p, 0x2000);
  }
  EXPECT_TRUE(hotMethods->empty());
  EnterChild(p, 0x2000, false);
  LeaveCurrent(p, 0x2000);
  EXPECT_EQ(hotMethods->count(0x2000), 1u);
  hotMethods->clear();
  EnterChild(p, 0x2000, false);
  LeaveCurrent(p, 0x2000);
  EXPECT_TRUE(hotMethods->empty());
}

TEST(EngineSamples, AutoProfileFlagsIndicesPoppedHundredTimes) {
  ThreadProfile* p = StartSampling();
  uint8_t mask[64] = {};
  SetSampleMask(mask, 64);
  AutoProfileCPU(true);
  auto popTimes = [](int32_t index, int n) {
    for (int i = 0; i < n; ++i) {
      KELEnginePushSampleId(index);
      KELEnginePopSampleId(index);
    }
  };
  popTimes(5, 100);
  popTimes(6, 99);
  popTimes(0, 150);
  popTimes(64, 150);
  DrainSampleMask();
  for (int i = 0; i < 64; ++i) EXPECT_EQ(mask[i], i == 5 ? 1 : 0) << i;
  (void)p;

  // Without a buffer the collected indices wait for one.
  SetSampleMask(nullptr, 64);
  popTimes(6, 1);  // node 6 now at 100 entries
  DrainSampleMask();
  SetSampleMask(mask, 64);
  DrainSampleMask();
  EXPECT_EQ(mask[6], 1);
}

namespace {
uint32_t g_events = 0xFFFFFFFF;
int g_installs = 0;
uint32_t GetEvents() { return g_events; }
void SetEvents(uint32_t e) { g_events = e; }
void InstallPair(mono::MethodFunc enter, mono::MethodFunc leave) {
  ++g_installs;
  EXPECT_EQ(enter, &mono::NoOpMethod);
  EXPECT_EQ(leave, &mono::NoOpMethod);
}
}  // namespace

TEST(EngineSamples, CpuProfileModeThreeSwitchesMethodEventsOff) {
  WinProfileCPU(3);  // nothing bound: only the mode is stored
  EXPECT_EQ(cpuProfileMode, 3);
  mono::g_mono.mono_profiler_install_enter_leave = InstallPair;
  WinProfileCPU(2);
  EXPECT_EQ(g_installs, 0);
  WinProfileCPU(3);
  EXPECT_EQ(g_installs, 1);
  mono::g_mono.mono_profiler_get_events = GetEvents;
  mono::g_mono.mono_profiler_set_events = SetEvents;
  mono::g_mono.mono_profiler_install_method_invoke = InstallPair;
  WinProfileCPU(3);
  EXPECT_EQ(g_installs, 3);
  EXPECT_EQ(g_events, 0xFFFFFFFFu & ~0x11000u);
}
