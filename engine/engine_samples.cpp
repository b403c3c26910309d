// engine_samples.cpp - samples the game pushes and pops by name or index, and LeaveCurrent.
#include "engine/engine_samples.h"

#include <cstdio>
#include <cstring>

#include "core/sample_clock.h"
#include "engine/sample_mask.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

Forever<std::set<uint64_t>> hotMethods;
uint32_t engineSampleDepth = 0;

namespace {
// One bound name per sample index, made on the index's first push; main thread only.
NameRecord* g_sampleIdTable[kSampleIdSlots];
// The index of the KELEnginePopSampleId call under way (0 = none), while autoProfile is on.
int32_t g_popSampleId = 0;

// Callers tend to pass the same text from the same address again and again (a literal, or
// a string the caller keeps). A small table by address remembers the record last found from
// there; a hit is confirmed by comparing the text, never by address alone, and needs neither
// the length nor the hash. Where that fails (a buffer the caller refills for every name, as
// marshalled strings come, or more names than slots) the names still come in the order of
// the frame before: each record remembers the one pushed after it, tried next. Main thread
// only, like the pushes.
struct RecentName {
  const char* address = nullptr;
  NameRecord* record = nullptr;
};
constexpr size_t kRecentSlots = 4096;  // 64 KB: room for the names of a large frame
RecentName g_recent[kRecentSlots];

NameRecord* g_lastPushed = nullptr;  // whose follower the next push tries

NameRecord* PushedName(const char* name) {
  RecentName& slot = g_recent[(uintptr_t(name) >> 3) % kRecentSlots];
  NameRecord* r = slot.record;
  if (slot.address != name || !HoldsName(r, name)) {
    NameRecord* last = g_lastPushed;
    r = last ? last->pushFollower : nullptr;
    if (!r || !HoldsName(r, name)) {
      r = InternScanned(name, ScanName(name));
      if (!r) return nullptr;
      if (last) last->pushFollower = r;
    }
    slot = {name, r};
  }
  g_lastPushed = r;
  return r;
}

// Pushes, pops and LogSample act only while method sampling runs, and only on the main thread.
inline bool Accepted() { return MethodSamplingOn() && platform::CurrentThreadId() == MainThread(); }

// Read once per call: the main profile, made by the first use.
inline ThreadProfile* Main() {
  ThreadProfile* p = detail::g_mainProfile.load(std::memory_order_acquire);
  return p ? p : GetThreadProfile(MainThread());
}

inline void PushRecord(NameRecord* r, MonoMethodCallNode** hint) {
  EnterChild(Main(), r->Id(), true, hint);
  ++engineSampleDepth;
}

// A node closes after its count has reached 100 (mask collection) or 1000 (hot methods) in
// this frame, and only while one of those two is asked for.
inline bool CloseNeedsChecks(const MonoMethodCallNode* c) {
  return c->count >= 100 && ((cpuProfileMode == kCpuSkipHot) | (autoProfile != 0));
}

void CloseChecks(MonoMethodCallNode* c, uint64_t method) {
  if (cpuProfileMode == kCpuSkipHot && c->count == 1000) hotMethods->insert(c->key);
  if (autoProfile && g_popSampleId > 0 && !method && c->count >= 100 && g_popSampleId < sampleMaskSize)
    CollectMaskIndex(g_popSampleId);
}

// LeaveCurrent for an engine pop: a sample node closes, a method node stays open.
inline void LeaveSample(ThreadProfile* profile) {
  const Interval e = ElapsedInterval();
  if (MonoMethodCallNode* c = profile->cursor) {
    c->AddTime(e);
    if (c->named) {
      if (CloseNeedsChecks(c)) CloseChecks(c, 0);
      PopToParent(profile);
    }
  }
  RestartClock();
}

inline void PopOne() {
  if (engineSampleDepth == 0) return;
  LeaveSample(Main());
  --engineSampleDepth;
}

NameRecord* SampleIndexRecord(int32_t index) {
  if (index < 0 || index >= kSampleIdSlots) return nullptr;
  NameRecord*& slot = g_sampleIdTable[index];
  if (!slot) {
    char text[12];
    std::snprintf(text, sizeof text, "%u", unsigned(index));
    slot = NewBoundName(text);
  }
  return slot;
}
}  // namespace

NameId SampleIndexId(int32_t index) {
  NameRecord* r = SampleIndexRecord(index);
  return r ? r->Id() : 0;
}

void LeaveCurrent(ThreadProfile* profile, uint64_t method) {
  if (!method) return LeaveSample(profile);
  const Interval e = ElapsedInterval();
  if (MonoMethodCallNode* c = profile->cursor) {
    c->AddTime(e);
    // A method leaves with samples opened inside it still open: they close with it.
    while (profile->cursor && profile->cursor->named) PopToParent(profile);
    if ((c = profile->cursor)) {
      if (CloseNeedsChecks(c)) CloseChecks(c, method);
      PopToParent(profile);
    }
  }
  RestartClock();
}

}  // namespace kel

using namespace kel;

KEL_EXPORT void KELEnginePushSample(const char* name) {
  if (!name || !Accepted()) return;
  if (NameRecord* r = PushedName(name)) PushRecord(r, &r->pushHint);
}

// Indices outside the table's slots are ignored, and so are their pops (below), so that
// pushes and pops stay balanced.
KEL_EXPORT void KELEnginePushSampleId(int32_t index) {
  if (!Accepted()) return;
  if (NameRecord* r = SampleIndexRecord(index)) PushRecord(r, &r->pushHint);
}

KEL_EXPORT void KELEnginePopSample() {
  if (Accepted()) PopOne();
}

KEL_EXPORT void KELEnginePopSampleId(int32_t index) {
  if (!Accepted() || index < 0 || index >= kSampleIdSlots) return;
  if (autoProfile) g_popSampleId = index;
  PopOne();
  if (autoProfile) g_popSampleId = 0;
}

KEL_EXPORT uint32_t KELEngineCheckStack() { return engineSampleDepth; }

KEL_EXPORT void AutoProfileCPU(uint8_t enabled) { autoProfile = enabled; }
