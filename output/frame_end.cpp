// frame_end.cpp - SetFrameAtEnd: the per-frame trees and figures; DumpCallTree.
#include <cstdio>

#include "core/frame_rate_clock.h"
#include "core/sample_clock.h"
#include "core/thread_profile.h"
#include "engine/custom_values.h"
#include "engine/sample_mask.h"
#include "mono/mono_api.h"
#include "output/channels.h"
#include "output/tree_writer.h"
#include "output/value_name_map.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

namespace {
int64_t g_timeStartTick = 0;
int64_t g_timeFrequency = 1;
int32_t g_lastMillis = -1;
int32_t g_lastSeconds = -1;

void FrameHeader(std::FILE* file) { std::fprintf(file, "#%d\r\n", lastFrame); }

void WriteProfileTrees(ThreadProfile* profile) {
  bool main = profile->threadId == MainThread();
  {
    // Written and reset in one hold of the lock, so no allocation falls between the two.
    platform::LockGuard guard(profile->treeLock);
    std::FILE* gc = g_channels.gc;
    if (gc) FrameHeader(gc);
    WriteAndResetTree(&profile->gcTree, gc, main);
    if (gc) {
      FlushChannel(gc);
      FlushNameMaps();
    }
  }
  MonoMethodCallTree& cpu = profile->cpuTree;
  std::FILE* file = g_channels.cpu;
  if (file) {
    cpu.skipSmallLeaves = 1;
    if (LuaTreeMode()) {
      cpu.skipSmallLeaves = 0;
      cpu.kind = kLuaCpuTree;
    }
    FrameHeader(file);
  }
  WriteAndResetTree(&cpu, file, true);
  if (file) {
    FlushChannel(file);
    FlushNameMaps();
  }
}

// The call still open at the frame end gets the time it has run so far, so the frame's
// tree holds the time spent in it. Its count stays where the call began. False when there
// was nothing to charge (or the clock is not this thread's).
bool ChargeOpenCall() {
  if (platform::CurrentThreadId() != MainThread()) return false;
  // Only a main profile that exists: making one here would add a block to the GC tree file.
  ThreadProfile* profile = detail::g_mainProfile.load(std::memory_order_acquire);
  MonoMethodCallNode* open = profile ? profile->cursor : nullptr;
  if (!open) return false;
  Interval e = ElapsedInterval();
  if (LuaTreeMode()) open->AddTime2(e);
  else open->AddTime(e);
  return true;
}

// Every 30th frame: 30 frames over the interval since the last figure. An interval that
// truncates to 0 microseconds is written as 0 frames per second.
void WriteFrameRate() {
  std::FILE* file = g_channels.fps;
  if (lastFrame <= 0 || lastFrame % 30 != 0 || !file) return;
  int64_t now = platform::PerformanceCounter();
  uint32_t us = uint32_t(TicksToMicros(now - g_frameRateClock.startTick, g_frameRateClock.frequency));
  uint32_t fps = us ? 30000000u / us : 0;
  std::fprintf(file, "#%d\r\n1,100,0,%d\r\n", lastFrame, int32_t(fps));
  FlushChannel(file);
  StartFrameRateClock();
}

void WriteTimeLine() {
  std::FILE* file = g_channels.time;
  if (!file) return;
  uint32_t ms = 0;
  if (g_lastMillis == -1) {
    g_timeFrequency = platform::PerformanceFrequency();
    g_timeStartTick = platform::PerformanceCounter();
  } else {
    int64_t us = TicksToMicros(platform::PerformanceCounter() - g_timeStartTick, g_timeFrequency);
    ms = uint32_t(us) / 1000;
  }
  uint32_t s = ms / 1000;
  g_lastMillis = int32_t(ms);
  uint32_t r = ms - s * 1000;
  if (int32_t(s) != g_lastSeconds) {
    g_lastSeconds = int32_t(s);
    std::fprintf(file, "%d,%d.%d\r\n", lastFrame, int32_t(s), int32_t(r));
  } else {
    std::fprintf(file, "%d,.%d\r\n", lastFrame, int32_t(r));
  }
  if (!FlushChannel(file)) g_lastSeconds = -1;  // a lost line's second is named again in the next
}

// Without a bound runtime there is no heap to report: the memory file gets nothing.
void WriteHeap() {
  std::FILE* file = g_channels.memory;
  if (!file || lastFrame % 30 != 0) return;
  auto usedSize = mono::g_mono.mono_gc_get_used_size;
  auto heapSize = mono::g_mono.mono_gc_get_heap_size;
  if (!usedSize || !heapSize) return;
  int64_t used = usedSize();
  int64_t heap = heapSize();
  std::fprintf(file, "#%d\r\n1,101,0,0\r\n2,102,0,%d\r\n2,103,0,%d\r\n", lastFrame, int32_t(used / 1024),
               int32_t((heap - used) / 1024));
  FlushChannel(file);
}
}  // namespace

}  // namespace kel

using namespace kel;

KEL_EXPORT void SetFrameAtEnd(int32_t frame) {
  if (!Started()) return;
  const bool charged = ChargeOpenCall();
  if (frame > lastFrame) {
    lastFrame = frame;
    ForEachProfile(WriteProfileTrees);
    if (std::FILE* file = g_channels.log) {
      FrameHeader(file);
      WriteCustomValues(file);
      FlushValueNameMap();
      FlushChannel(file);
    }
    WriteFrameRate();
    WriteTimeLine();
    WriteHeap();
  }
  // Open samples and Lua functions are abandoned: the next enter starts at the root.
  if (LuaProfilingOn() || MethodSamplingOn()) {
    ThreadProfile* profile = GetThreadProfile(MainThread());
    callDepth = 0;
    profile->cursor = nullptr;
  }
  if (ThreadProfile* profile = detail::g_mainProfile.load(std::memory_order_acquire);
      profile && platform::CurrentThreadId() == MainThread()) {
    // A cursor kept across the frame end will be charged again: its reset must find it.
    if (MonoMethodCallNode* open = profile->cursor) LinkNode(open);
    if (charged) RestartClock();  // the frame end's own work is charged to no node
  }
  DrainSampleMask();
}

KEL_EXPORT void DumpCallTree(const char* path) {
  if (!Started()) return;
  std::FILE* file = path ? std::fopen(path, "wb") : nullptr;
  ForEachProfile([file](ThreadProfile* profile) {
    platform::LockGuard guard(profile->treeLock);
    if (!file) return;
    FrameHeader(file);
    WriteNode(&profile->allocTree, &profile->allocTree.root, file, 0, profile->threadId == MainThread());
    FlushNameMaps();
  });
  if (file) std::fclose(file);
}
