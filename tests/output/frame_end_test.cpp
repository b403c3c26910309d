// frame_end_test.cpp - the bytes SetFrameAtEnd and DumpCallTree write, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "core/frame_rate_clock.h"
#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "engine/sample_mask.h"
#include "fixtures/files.h"
#include "mono/mono_api.h"
#include "mono/wrapper_ids.h"
#include "output/channels.h"
#include "output/tree_writer.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/case_paths.h"
#include "tests/support/sampling.h"

using namespace kel;
using namespace kel::test;

namespace {
std::string U(uint32_t v) { return std::to_string(v); }
std::string Ident(const MonoMethodCallNode* n) { return U(n->Identity()); }
void FlushAll() {
  for (std::FILE* f : {g_channels.cpu, g_channels.gc, g_channels.nameMap, g_channels.namedIdList, g_channels.time,
                       g_channels.memory, g_channels.fps})
    if (f) std::fflush(f);
}
MonoMethodCallNode* Add(MonoMethodCallNode* parent, uint64_t key, bool named, uint32_t value, uint32_t count = 1) {
  MonoMethodCallNode tmpl;
  tmpl.Load(key, named);
  MonoMethodCallNode* n = FindOrCreateChild(parent, &tmpl, false);
  n->value += value;
  n->count += count;
  n->value2 += value;
  n->count2 += count;
  return n;
}
int64_t Used() { return 2048 * 1024 + 5; }
int64_t Heap() { return 3000 * 1024; }
char* FullName(mono::MonoMethod* m, int32_t) {
  static std::string text;
  text = uintptr_t(m) == 0x66 ? "(wrapper runtime-invoke) X:Y" : "Game:M" + std::to_string(uintptr_t(m));
  return &text[0];
}
}  // namespace

TEST(FrameEnd, CpuTreeNameMapsFiguresAndRepeatedFrames) {
  ThreadProfile* p = StartSampling();
  mono::g_mono.mono_gc_get_used_size = Used;
  mono::g_mono.mono_gc_get_heap_size = Heap;
  std::string cpu = TempPath("cpu"), gc = TempPath("gc"), names = TempPath("names"), ids = TempPath("ids"),
              time = TempPath("time"), memory = TempPath("memory"), fps = TempPath("fps");
  IdMapFile(names.c_str(), ids.c_str());
  LogCpuFile(cpu.c_str());
  LogGcFile(gc.c_str());
  LogTimeFile(time.c_str());
  LogMemoryFile(memory.c_str());
  LogFpsFile(fps.c_str());
  StartFrameRateClock();

  RegisterSample("Reg", nullptr);
  KELEnginePushSample("A");
  KELEnginePushSampleId(3);
  KELEnginePushSample("Small");
  KELEnginePopSample();
  KELEnginePopSample();
  KELEnginePopSample();
  KELEnginePushSample("Open");  // still open at the frame end
  LogSample(0, 250000, 2);
  MonoMethodCallNode* root = &p->cpuTree.root;
  MonoMethodCallNode* a = root->children.Find(uint32_t(Intern("A")));
  MonoMethodCallNode* three = a->children[0].second;
  MonoMethodCallNode* open = root->children.Find(uint32_t(Intern("Open")));
  MonoMethodCallNode* reg = root->children.Find(uint32_t(Intern("Reg")));
  ASSERT_TRUE(a && three && open && reg);
  a->value = 150;
  three->value = 4294967295u;
  three->children[0].second->value = 99;  // a small leaf: left out
  open->value = 100;
  SetFrameAtEnd(0);
  EXPECT_EQ(p->cursor, nullptr);
  EXPECT_EQ(a->value, 0u);
  SetFrameAtEnd(0);   // not a new frame: nothing written
  SetFrameAtEnd(-5);  // out of order: the same
  FlushAll();

  // Children in ascending id order; ids are the low bits of the name ids.
  std::vector<MonoMethodCallNode*> top = {a, open, reg};
  std::sort(top.begin(), top.end(), [](auto* x, auto* y) { return x->id < y->id; });
  std::string expectedCpu = "#0\r\n0," + Ident(root) + ",0,0,0\r\n";
  std::string expectedNames = "0,[Root]\r\n";
  std::string expectedIds;
  // The open sample is charged the time it ran until the frame end, on top of its 100.
  const std::string written = ReadFile(cpu);
  const std::string openLine = "1," + Ident(open) + "," + U(open->id) + ",";
  const size_t openAt = written.find(openLine);
  ASSERT_NE(openAt, std::string::npos) << written;
  const uint32_t openValue = uint32_t(std::stoul(written.substr(openAt + openLine.size())));
  EXPECT_GE(openValue, 100u);
  EXPECT_LT(openValue, 100u + 1000000u);
  for (MonoMethodCallNode* n : top) {
    uint32_t v = n == a ? 150 : n == open ? openValue : 250;
    uint32_t c = n == reg ? 2 : 1;
    expectedCpu += "1," + Ident(n) + "," + U(n->id) + "," + U(v) + "," + U(c) + "\r\n";
    expectedNames += U(n->id) + "," + NameOf(n->key) + "\r\n";
    if (n != reg) expectedIds += U(n->id) + "\r\n";
    if (n == a) {
      expectedCpu += "2," + Ident(three) + "," + U(three->id) + ",4294967295,1\r\n";
      expectedNames += U(three->id) + ",3\r\n";
      expectedIds += U(three->id) + "\r\n";
    }
  }
  EXPECT_EQ(ReadFile(cpu), expectedCpu);
  EXPECT_EQ(ReadFile(names), expectedNames);
  EXPECT_EQ(ReadFile(ids), expectedIds);
  EXPECT_EQ(ReadFile(gc), "#0\r\n");
  EXPECT_EQ(ReadFile(time), "0,0.0\r\n");
  EXPECT_EQ(ReadFile(memory), "#0\r\n1,101,0,0\r\n2,102,0,2048\r\n2,103,0,951\r\n");
  EXPECT_EQ(ReadFile(fps), "");

  SetFrameAtEnd(1);  // nothing touched: only the frame line
  SetFrameAtEnd(30);
  FlushAll();
  EXPECT_EQ(ReadFile(cpu), expectedCpu + "#1\r\n#30\r\n");
  EXPECT_EQ(ReadFile(names), expectedNames);
  EXPECT_TRUE(std::regex_match(ReadFile(time), std::regex("0,0\\.0\r\n1,\\.[0-9]+\r\n30,\\.[0-9]+\r\n")))
      << ReadFile(time);
  EXPECT_TRUE(std::regex_match(ReadFile(fps), std::regex("#30\r\n1,100,0,[0-9]+\r\n"))) << ReadFile(fps);
  EXPECT_EQ(ReadFile(memory), "#0\r\n1,101,0,0\r\n2,102,0,2048\r\n2,103,0,951\r\n#30\r\n1,101,0,0\r\n2,102,0,2048\r\n"
                             "2,103,0,951\r\n");
}

TEST(FrameEnd, OtherThreadsGcTreeLuaModeAndLateNameMaps) {
  ThreadProfile* mainProfile = StartSampling();
  ThreadProfile* other = GetThreadProfile(MainThread() + 1);
  mono::g_mono.mono_method_full_name = FullName;
  skipWrappers = true;
  std::string gc = TempPath("gc"), cpu = TempPath("cpu"), names = TempPath("names");
  LogGcFile(gc.c_str());
  LogCpuFile(cpu.c_str());

  MonoMethodCallNode* early = Add(&mainProfile->cpuTree.root, 0x44, false, 500);
  SetFrameAtEnd(0);  // 0x44 and the root are named while no name map is open
  IdMapFile(names.c_str(), nullptr);
  Add(&mainProfile->cpuTree.root, 0x44, false, 500);

  MonoMethodCallNode* m1 = Add(&mainProfile->gcTree.root, 0x11, false, 64);
  MonoMethodCallNode* t1 = Add(&other->gcTree.root, 0x22, false, 32);
  MonoMethodCallNode* t2 = Add(t1, 0x33, false, 16);
  MonoMethodCallNode* wrapper = Add(&mainProfile->cpuTree.root, 0x66, false, 300);
  LuaProfileMode = 3;
  MonoMethodCallNode* empty = Add(&mainProfile->cpuTree.root, 0x77, false, 0, 4);
  MonoMethodCallNode* lua = Add(&mainProfile->cpuTree.root, 0x88, false, 5);
  (void)empty;
  SetFrameAtEnd(1);
  FlushAll();

  // Every profile writes both trees, main first; the other profile's CPU tree is empty.
  std::string expectedGc = "#0\r\n#0\r\n#1\r\n0," + Ident(&mainProfile->gcTree.root) + ",0,0,0\r\n1," + Ident(m1) +
                           ",17,64,1\r\n#1\r\n0," + Ident(&other->gcTree.root) + ",0,0,0\r\n1," + Ident(t1) +
                           ",34,32,1\r\n2," + Ident(t2) + ",51,16,1\r\n";
  EXPECT_EQ(ReadFile(gc), expectedGc);
  EXPECT_EQ(ReadFile(names), "17,Game:M17\r\n102,(wrapper runtime-invoke) X:Y\r\n136,Game:M136\r\n"
                            "34,[Thread] Game:M34\r\n51,Game:M51\r\n");
  std::string expectedCpu = "#0\r\n0," + Ident(&mainProfile->cpuTree.root) + ",0,0,0\r\n1," + Ident(early) +
                            ",68,500,1\r\n#0\r\n#1\r\n0," + Ident(&mainProfile->cpuTree.root) + ",0,0,0\r\n1," +
                            Ident(early) + ",68,500,1\r\n1," + Ident(wrapper) + ",102,300,1\r\n1," + Ident(lua) +
                            ",136,5,1\r\n#1\r\n";
  EXPECT_EQ(ReadFile(cpu), expectedCpu);
  EXPECT_TRUE(IsWrapperId(0x66));
  EXPECT_FALSE(IsWrapperId(0x44));
}

TEST(FrameEnd, MaskDrainAndDumpCallTree) {
  ThreadProfile* p = StartSampling();
  uint8_t mask[8] = {};
  SetSampleMask(mask, 8);
  *sampleMaskIds = {-1, 2, 8, 1000};
  SetFrameAtEnd(0);
  EXPECT_TRUE(sampleMaskIds->empty());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mask[i], i == 2) << i;

  MonoMethodCallNode* n = Add(&p->allocTree.root, 0x10, false, 40, 2);
  std::string dump = TempPath("dump");
  DumpCallTree(dump.c_str());
  DumpCallTree(nullptr);
  DumpCallTree((TempPath("no_dir") + "/x").c_str());
  EXPECT_EQ(ReadFile(dump), "#0\r\n0," + Ident(&p->allocTree.root) + ",0,0,0,0,0\r\n1," + Ident(n) +
                               ",16,40,2,40,2\r\n");
  g_started = false;
  std::string unstarted = TempPath("unstarted");
  DumpCallTree(unstarted.c_str());
  EXPECT_FALSE(Exists(unstarted));
}

TEST(FrameEnd, BinaryNameMapWithThreadPrefix) {
  StartSampling();
  ThreadProfile* other = GetThreadProfile(MainThread() + 1);
  std::string gc = TempPath("gc"), names = TempPath("names");
  IdMapFile(names.c_str(), nullptr);  // opened in text form: no header
  MarkStartTime("Z");
  LogGcFile(gc.c_str());
  Add(&other->gcTree.root, Intern("Job"), true, 1);
  SetFrameAtEnd(0);
  FlushAll();
  std::string bytes = ReadFile(names);
  std::string text = "[Thread] Job";
  std::string expected = std::string("\0\0\0\0\x06\0", 6);
  for (char c : std::string("[Root]")) expected += char(c ^ 'Z');
  uint32_t id = uint32_t(Intern("Job"));
  expected += std::string({char(id), char(id >> 8), char(id >> 16), char(id >> 24), char(12), char(0)});
  for (char c : text) expected += char(c ^ 'Z');
  EXPECT_EQ(bytes, expected);
}

// A frame number already handled writes nothing and resets nothing, but still abandons the
// open samples and drains the mask; outside method sampling and Lua the cursor is kept.
TEST(FrameEnd, RepeatedFrameStillClearsTheCursorAndDrainsTheMask) {
  ThreadProfile* p = StartSampling();
  std::string cpu = TempPath("cpu");
  LogCpuFile(cpu.c_str());
  uint8_t mask[8] = {};
  SetSampleMask(mask, 8);
  SetFrameAtEnd(3);
  KELEnginePushSample("Open");
  MonoMethodCallNode* open = p->cursor;
  ASSERT_NE(open, nullptr);
  *sampleMaskIds = {4};
  SetFrameAtEnd(3);
  EXPECT_EQ(p->cursor, nullptr);
  EXPECT_EQ(mask[4], 1);
  EXPECT_TRUE(sampleMaskIds->empty());
  EXPECT_EQ(open->count, 1u);  // not reset
  FlushAll();
  EXPECT_EQ(ReadFile(cpu), "#3\r\n");

  profilingMode = 2;
  p->cursor = open;
  SetFrameAtEnd(3);
  EXPECT_EQ(p->cursor, open);
  LuaProfileMode = 1;
  SetFrameAtEnd(3);
  EXPECT_EQ(p->cursor, nullptr);
}

// The seconds are written on the first line of each new second, the remainder unpadded.
TEST(FrameEnd, TimeLineWritesSecondsOnceEachNewSecond) {
  StartSampling();
  std::string time = TempPath("time");
  LogTimeFile(time.c_str());
  SetFrameAtEnd(0);
  SetFrameAtEnd(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  SetFrameAtEnd(2);
  SetFrameAtEnd(3);
  FlushAll();
  std::string r = "(0|[1-9][0-9]{0,2})";
  std::string text = ReadFile(time);
  EXPECT_TRUE(std::regex_match(text, std::regex("0,0\\.0\r\n1,\\." + r + "\r\n2,[1-9][0-9]*\\." + r + "\r\n3,\\." +
                                                r + "\r\n")))
      << text;
}

namespace {
// Waits on kel's own counter for at least micros microseconds.
void Spin(double micros) {
  const int64_t start = platform::PerformanceCounter();
  const int64_t ticks = int64_t(micros * double(platform::PerformanceFrequency()) / 1e6) + 1;
  while (platform::PerformanceCounter() - start < ticks) {
  }
}
// The value and count on the node line of n in a tree file, or -1 when n has no line.
std::pair<int64_t, int64_t> LineOf(const std::string& text, const MonoMethodCallNode* n, int depth) {
  const std::string head = std::to_string(depth) + "," + Ident(n) + "," + U(n->id) + ",";
  const size_t at = text.find(head);
  if (at == std::string::npos) return {-1, -1};
  unsigned long long value = 0, count = 0;
  std::sscanf(text.c_str() + at + head.size(), "%llu,%llu", &value, &count);
  return {int64_t(value), int64_t(count)};
}
}  // namespace

// Calls shorter than a microsecond add up instead of each losing its part of a microsecond;
// a call still open at the frame end is charged the time it ran in the frame.
TEST(FrameEnd, ShortCallsAddUpAndTheOpenCallIsCharged) {
  ThreadProfile* p = StartSampling();
  std::string cpu = TempPath("cpu");
  LogCpuFile(cpu.c_str());
  KELEnginePushSample("Frame");
  for (int i = 0; i < 1000; ++i) {
    KELEnginePushSample("Leaf");
    Spin(0.5);
    KELEnginePopSample();
  }
  MonoMethodCallNode* frame = p->cursor;
  MonoMethodCallNode* leaf = frame->children.Find(uint32_t(Intern("Leaf")));
  ASSERT_NE(leaf, nullptr);
  EXPECT_GE(leaf->value, 499u);  // at least 1000 x 0.5 us, less under one microsecond
  KELEnginePushSample("Long");
  MonoMethodCallNode* open = p->cursor;
  Spin(3000);
  SetFrameAtEnd(1);
  KELEnginePopSample();  // the cursor was abandoned at the frame end: nothing to close
  KELEnginePopSample();
  SetFrameAtEnd(2);
  FlushAll();
  const std::string text = ReadFile(cpu);
  const std::string second = text.substr(text.find("#2\r\n"));
  EXPECT_GE(LineOf(text, leaf, 2).first, 499) << text;
  EXPECT_EQ(LineOf(text, leaf, 2).second, 1000);
  EXPECT_GE(LineOf(text, open, 2).first, 3000) << text;
  EXPECT_EQ(LineOf(text, open, 2).second, 1);
  EXPECT_EQ(second, "#2\r\n");
}

namespace {
// The tree file a walk over every node writes, as the writer did before it followed the
// dirty bits: pre-order, ascending ids, untouched nodes and their subtrees left out.
void FullWalk(const CallTree& tree, const MonoMethodCallNode* node, int depth, std::string& out) {
  if (!node->touched) return;
  bool leaf = node->children.empty();
  if (leaf && tree.kind == kLuaCpuTree && node->IsEmpty()) return;
  if (leaf && tree.skipSmallLeaves && node->IsSmall()) return;
  out += std::to_string(depth) + "," + node->Format(tree.longFormat) + "\r\n";
  for (const auto& entry : node->children) FullWalk(tree, entry.second, depth + 1, out);
}
// The open call's time grows until the frame end charges it: its value is masked.
std::string MaskValue(std::string text, const MonoMethodCallNode* n) {
  if (!n) return text;
  int depth = 0;
  for (const MonoMethodCallNode* up = n; up->parent; up = up->parent) ++depth;
  const std::string head = std::to_string(depth) + "," + Ident(n) + "," + U(n->id) + ",";
  const size_t at = text.find(head);
  if (at == std::string::npos) return text;
  const size_t from = at + head.size();
  return text.replace(from, text.find(',', from) - from, "*");
}
bool AllClear(const MonoMethodCallNode* node, std::string& where) {
  if (node->value || node->count || node->value2 || node->count2 || node->touched) {
    where = U(node->id);
    return false;
  }
  for (const auto& entry : node->children)
    if (!AllClear(entry.second, where)) return false;
  return true;
}
}  // namespace

// The frame end writes and resets only what was touched. That is right only when every
// other node is clear; a tree whose touched set changes every frame, fed by every kind of
// feeder (pushes, pops, registered samples, paths from the root, a cursor kept across a
// frame end and charged there), must give the file a walk over every node gives, and leave
// every node clear.
TEST(FrameEnd, TouchedOnlyFrameEndMatchesAWalkOverEveryNode) {
  ThreadProfile* p = StartSampling();
  std::string cpu = TempPath("cpu");
  LogCpuFile(cpu.c_str());
  std::mt19937 rng(5);
  char name[16];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(name, sizeof name, "R%d", i);
    RegisterSample(name, i ? "R0" : nullptr);
  }
  size_t done = 0;
  for (int frame = 0; frame < 60; ++frame) {
    const int pushes = int(rng() % 200);
    for (int i = 0; i < pushes; ++i) {
      if (rng() % 3 && KELEngineCheckStack() < 8) {
        std::snprintf(name, sizeof name, "S%u", unsigned(rng() % 12));
        KELEnginePushSample(name);
        if (rng() % 4 == 0) p->cursor->value += rng() % 500;
      } else {
        KELEnginePopSample();
      }
      if (rng() % 16 == 0) LogSample(int32_t(rng() % 8), int64_t(rng() % 400000), 1);
    }
    // A path from the root, as allocation tracking and tests feed trees.
    MonoMethodCallNode* n = &p->cpuTree.root;
    for (int d = int(rng() % 5); d > 0; --d) n = Add(n, 0x100 + rng() % 6, false, uint32_t(rng() % 300));
    // Now and then the frame ends outside method sampling: the cursor is kept and charged on.
    const bool keep = rng() % 5 == 0;
    profilingMode = keep ? kProfilingAllocations : kProfilingMethods;
    p->cpuTree.skipSmallLeaves = 1;
    MonoMethodCallNode* open = p->cursor;
    if (open) open->value += 1000;  // written whatever the frame end adds
    std::string expected = "#" + std::to_string(frame) + "\r\n";
    FullWalk(p->cpuTree, &p->cpuTree.root, 0, expected);
    SetFrameAtEnd(frame);
    std::fflush(g_channels.cpu);
    std::string block = ReadFile(cpu).substr(done);
    done += block.size();
    ASSERT_EQ(MaskValue(block, open), MaskValue(expected, open)) << "frame " << frame;
    profilingMode = kProfilingMethods;
    if (p->cursor) {
      Spin(150);
      ChargeElapsed(p);  // time on a node nobody touched in this frame
    } else {
      while (KELEngineCheckStack()) KELEnginePopSample();
      std::string where;
      ASSERT_TRUE(AllClear(&p->cpuTree.root, where)) << "frame " << frame << " node " << where;
    }
  }
}

// The frame end charges the open call of a main profile that exists; it makes none, which
// would add a block of its own to the GC tree file.
TEST(FrameEnd, MakesNoMainProfileOfItsOwn) {
  g_started = true;
  mainThreadId = platform::CurrentThreadId();
  profilingMode = kProfilingAllocations;
  ThreadProfile* other = GetThreadProfile(MainThread() + 1);
  Add(&other->gcTree.root, 0x22, false, 32);
  std::string gc = TempPath("gc");
  LogGcFile(gc.c_str());
  SetFrameAtEnd(0);
  FlushAll();
  const std::string text = ReadFile(gc);
  EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 1) << text;
  ThreadProfile* all[2];
  EXPECT_EQ(SnapshotProfiles(all), 1);
}
