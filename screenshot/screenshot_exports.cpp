// screenshot_exports.cpp - the screenshot exports and the render-event dispatch.
#include "screenshot/screenshot_exports.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/forever.h"
#include "plugin/debug_trace.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel::screenshot {

ScreenshotSetup g_setup;
std::atomic<CScreenShotHelperD3D*> g_controller{nullptr};
std::atomic<bool> g_init{false};
int32_t g_initEventId = -1;
int32_t g_beginDrawEventId = -1;
int32_t g_endDrawEventId = -1;
int32_t g_esEventId = -1;
int32_t g_esState = 3;

// Controllers replaced by a later NativeInit; kept for the life of the process.
static Forever<std::vector<CScreenShotHelperD3D*>> g_retired;

static CScreenShotHelperD3D* Controller() {
  if (!g_init.load(std::memory_order_acquire)) return nullptr;
  return g_controller.load(std::memory_order_acquire);
}

}  // namespace kel::screenshot

using namespace kel;
using namespace kel::screenshot;

KEL_EXPORT void Setups(int32_t w, int32_t h, int32_t fc, int32_t fr, int32_t fw, const char* path) {
  DebugTrace("Setups w %d, h %d, fc %d, fr %d, fw %d, path %s\n", w, h, fc, fr, fw, path ? path : "");
  // A directory that does not fit its buffer is refused whole: the earlier setup stays.
  if (path && std::strlen(path) >= static_cast<size_t>(kNameBufferSize)) return;
  g_setup.w = w;
  g_setup.h = h;
  g_setup.fc = fc;
  g_setup.fr = fr;
  g_setup.fw = fw;
  if (!g_setup.path) g_setup.path = new char[kNameBufferSize]();
  if (path) std::strcpy(g_setup.path, path);
}

KEL_EXPORT void NativeInit() {
  const ScreenshotSetup& s = g_setup;
  DebugTrace("w %d, h %d, fc %d, fr %d, fw %d, path %s\n", s.w, s.h, s.fc, s.fr, s.fw, s.path ? s.path : "");
  if (g_graphicsApi == GraphicsApi::None) return;
  // A null device (a host that has none, or has let it go) means no screenshots: nothing is
  // built, and a controller made for an earlier device is taken out of service.
  CScreenShotHelperD3D* controller = nullptr;
  if (g_device) {
    controller = new CScreenShotHelperD3D();
    controller->InitD3D(s.w, s.h, s.fc, s.fr, s.fw, s.path);
  } else {
    g_init.store(false, std::memory_order_release);
  }
  CScreenShotHelperD3D* previous = g_controller.exchange(controller, std::memory_order_acq_rel);
  if (controller) g_init.store(true, std::memory_order_release);
  // The previous controller gives back its Direct3D objects and file now; its memory is kept.
  if (previous) {
    previous->Retire();
    g_retired->push_back(previous);
  }
}

KEL_EXPORT void Screenshot(const char* fileName) {
  CScreenShotHelperD3D* controller = Controller();
  if (!controller) {
    DebugTrace("Screenshot failed : g_init = false !  file name %s\n", fileName ? fileName : "");
    return;
  }
  controller->Screenshot(fileName);
}

KEL_EXPORT bool ScreenshotSuccess(const char* fileName) {
  CScreenShotHelperD3D* controller = Controller();
  if (!controller) {
    DebugTrace("Screenshot failed : g_init = false !  file name %s\n", fileName ? fileName : "");
    return false;
  }
  return controller->Screenshot(fileName);
}

KEL_EXPORT void BeginDraw() {
  if (CScreenShotHelperD3D* controller = Controller()) controller->BeginDraw();
}

KEL_EXPORT void EndDraw() {
  if (CScreenShotHelperD3D* controller = Controller()) controller->EndDraw();
}

KEL_EXPORT void SetEventId(int32_t a, int32_t b, int32_t c, int32_t, int32_t e) {
  g_initEventId = a;
  g_beginDrawEventId = b;
  g_endDrawEventId = c;
  g_esEventId = e;
}

// The first matching role wins when two ids are equal.
KEL_EXPORT void UnityRenderEvent(int32_t eventId) {
  if (eventId == g_initEventId) {
    NativeInit();
  } else if (eventId == g_beginDrawEventId) {
    BeginDraw();
  } else if (eventId == g_endDrawEventId) {
    EndDraw();
  } else if (eventId == g_esEventId && g_esState == 1) {
    std::fputs("force es3 to es2\n", stdout);
    g_esState = 0;
  }
}
