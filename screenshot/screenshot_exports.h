// screenshot_exports.h - process-wide screenshot state behind the exports.
#pragma once
#include <atomic>
#include <cstdint>

#include "screenshot/screenshot_controller.h"

namespace kel::screenshot {

// What Setups configured; NativeInit hands it to the next controller.
struct ScreenshotSetup {
  int32_t w = 0, h = 0, fc = 0, fr = 0, fw = 0;
  char* path = nullptr;  // kNameBufferSize bytes, made by the first Setups
};
extern ScreenshotSetup g_setup;

// The controller the exports drive. A replaced one is retired and kept, never freed, so a
// call racing with NativeInit still lands on valid memory.
extern std::atomic<CScreenShotHelperD3D*> g_controller;
extern std::atomic<bool> g_init;

extern int32_t g_initEventId;
extern int32_t g_beginDrawEventId;
extern int32_t g_endDrawEventId;
// The OpenGL ES downgrade notice: its event id and the ES state (3 at start, 1 when due).
extern int32_t g_esEventId;
extern int32_t g_esState;

}  // namespace kel::screenshot
