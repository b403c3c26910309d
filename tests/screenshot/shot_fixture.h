// shot_fixture.h - an output folder per test and the host's and wrapper's calls, in order.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "fixtures/scratch.h"
#include "plugin/exports.h"
#include "screenshot/screenshot_exports.h"

// The output folder of one test; shots are "<name>.jpg" in it.
struct ShotFolder : kel::test::ScratchFolder {
  std::string File(const std::string& name) const { return path + name + ".jpg"; }
};

enum Events { kInit = 1, kBegin = 2, kEnd = 3 };

// Reports the device, configures screenshots and builds the controller through the events.
inline void StartScreenshots(void* device, int deviceType, int h, int fw, const std::string& dir) {
  UnitySetGraphicsDevice(device, deviceType, 0);
  Setups(0, h, 0, 0, fw, dir.c_str());
  SetEventId(kInit, kBegin, kEnd, 0, 5);
  UnityRenderEvent(kInit);
}

inline void Frame() {
  UnityRenderEvent(kBegin);
  UnityRenderEvent(kEnd);
}

inline int32_t State() { return kel::screenshot::g_controller.load()->readState(); }

// Frames until the controller is idle again (at most limit); returns how many it took.
inline int FramesUntilIdle(int limit = 50) {
  for (int n = 1; n <= limit; ++n) {
    Frame();
    if (State() == kel::screenshot::IDLE) return n;
  }
  return -1;
}
