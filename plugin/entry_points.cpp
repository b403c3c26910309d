// entry_points.cpp - host entry points, the graphics-device report and the capability queries.
#include <cstring>

#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;

KEL_STDCALL_EXPORT void KEL_STDCALL UnityPluginLoad(void*) {}
KEL_STDCALL_EXPORT void KEL_STDCALL UnityPluginUnload() {}
KEL_STDCALL_EXPORT void KEL_STDCALL InitKelUnityPlugin() {}
KEL_EXPORT void AddOnCompletedCallback() {}
KEL_EXPORT void AddOutputCallback() {}

// Unity's renderer codes: 1 Direct3D 9, 2 Direct3D 11; the event type does not matter.
KEL_EXPORT void UnitySetGraphicsDevice(void* device, int32_t deviceType, int32_t) {
  if (deviceType == 1) {
    g_device = device;
    g_graphicsApi = GraphicsApi::D3D9;
  } else if (deviceType == 2) {
    g_device = device;
    g_graphicsApi = GraphicsApi::D3D11;
  }
}

KEL_EXPORT bool SupportFeature(const char* feature) {
  if (!feature) return false;
  return std::strcmp(feature, "ScreenshotSuccess") == 0 || std::strcmp(feature, "EventId") == 0;
}

KEL_EXPORT int32_t NativeVersion() { return 129; }

KEL_EXPORT bool EnableGL() { return g_glEnabled; }
