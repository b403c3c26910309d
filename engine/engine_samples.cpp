// engine_samples.cpp - samples the game pushes and pops by name or index, and LeaveCurrent.
#include "engine/engine_samples.h"

#include <cstdio>

#include "core/sample_clock.h"
#include "engine/sample_mask.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

std::set<uint64_t> hotMethods;
uint32_t engineSampleDepth = 0;

namespace {
// One name id per sample index, made on the index's first push; zero-filled at load.
NameId g_sampleIdTable[kSampleIdSlots];
// The index of the KELEnginePopSampleId call under way (0 = none), while autoProfile is on.
int32_t g_popSampleId = 0;

// Pushes, pops and LogSample act only while method sampling runs, and only on the main thread.
inline bool Accepted() {
  return MethodSamplingOn() && platform::CurrentThreadId() == MainThread();
}

void PushKey(NameId key) {
  EnterChild(GetThreadProfile(MainThread()), key, true);
  ++engineSampleDepth;
}

void PopOne() {
  if (engineSampleDepth == 0) return;
  LeaveCurrent(GetThreadProfile(MainThread()), 0);
  --engineSampleDepth;
}
}  // namespace

NameId SampleIndexId(int32_t index) {
  if (index < 0 || index >= kSampleIdSlots) return 0;
  NameId& slot = g_sampleIdTable[index];
  if (!slot) {
    NameId id = NewNameId();
    if (!id) return 0;
    char text[12];
    std::snprintf(text, sizeof text, "%u", unsigned(index));
    BindName(id, text);
    slot = id;
  }
  return slot;
}

void LeaveCurrent(ThreadProfile* profile, uint64_t method) {
  int64_t e = ElapsedMicros();
  MonoMethodCallNode* c = profile->cursor;
  if (!c) {
    RestartClock();
    return;
  }
  c->value += uint32_t(e);
  if (c->named) {
    if (method) {
      // A method leaves with samples opened inside it still open: they close with it.
      while (profile->cursor && profile->cursor->named) PopToParent(profile);
      c = profile->cursor;
      if (!c) {
        RestartClock();
        return;
      }
    }
  } else if (!method) {
    // An engine pop while a method is current: the method stays open.
    RestartClock();
    return;
  }
  if (cpuProfileMode == kCpuSkipHot && c->count == 1000) hotMethods.insert(c->key);
  if (autoProfile && g_popSampleId > 0 && !method && c->count >= 100 && g_popSampleId < sampleMaskSize)
    CollectMaskIndex(g_popSampleId);
  PopToParent(profile);
  RestartClock();
}

}  // namespace kel

using namespace kel;

KEL_EXPORT void KELEnginePushSample(const char* name) {
  if (!name || !Accepted()) return;
  NameId key = Intern(name);
  if (key) PushKey(key);
}

// Indices outside the table's slots are ignored.
KEL_EXPORT void KELEnginePushSampleId(int32_t index) {
  if (!Accepted()) return;
  NameId key = SampleIndexId(index);
  if (key) PushKey(key);
}

KEL_EXPORT void KELEnginePopSample() {
  if (Accepted()) PopOne();
}

KEL_EXPORT void KELEnginePopSampleId(int32_t index) {
  if (!Accepted()) return;
  if (autoProfile) g_popSampleId = index;
  PopOne();
  if (autoProfile) g_popSampleId = 0;
}

KEL_EXPORT uint32_t KELEngineCheckStack() { return engineSampleDepth; }

KEL_EXPORT void AutoProfileCPU(uint8_t enabled) { autoProfile = enabled; }
