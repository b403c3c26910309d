// sampling.h - the start the sampling tests share: profiling on, this thread the main one.
#pragma once
#include "core/thread_profile.h"
#include "platform/platform.h"
#include "plugin/settings.h"

namespace kel::test {

// Sets the started flag, makes the calling thread the main thread and turns method
// sampling on; returns the main thread's profile.
inline ThreadProfile* StartSampling() {
  g_started = true;
  mainThreadId = platform::CurrentThreadId();
  profilingMode = kProfilingMethods;
  return GetThreadProfile(MainThread());
}

}  // namespace kel::test
