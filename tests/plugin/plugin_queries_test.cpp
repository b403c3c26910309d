// plugin_queries_test.cpp - capability and version queries and the graphics-device report.
#include <gtest/gtest.h>

#include <string>

#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;

// Covers the plugin's query exports and its record of the graphics device. Feature names must
// match exactly in case and length, and null is refused. The device cases work through g_device
// and g_graphicsApi, which UnitySetGraphicsDevice updates together.
TEST(SupportFeature, AcceptsExactlyTheTwoFeatureNames) {
  const struct { const char* name; bool supported; } cases[] = {
      {"ScreenshotSuccess", true}, {"EventId", true},
      {"eventid", false}, {"EVENTID", false}, {"screenshotsuccess", false},
      {"EventIds", false}, {"EventI", false}, {" EventId", false}, {"EventId ", false},
      {"ScreenshotSucces", false}, {"ScreenshotSuccess2", false},
      {"", false}, {"Screenshot", false}, {"SetEventId", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SupportFeature(c.name), c.supported) << '"' << c.name << '"';
  EXPECT_FALSE(SupportFeature(nullptr));
  // A name followed by more text in memory still ends at its terminator.
  std::string padded = std::string("EventId") + '\0' + "junk";
  EXPECT_TRUE(SupportFeature(padded.c_str()));
}

TEST(NativeVersion, Is129) { EXPECT_EQ(NativeVersion(), 129); }

TEST(EnableGL, StaysFalseWhateverIsCalled) {
  EXPECT_FALSE(EnableGL());
  int device = 0;
  UnityPluginLoad(&device);
  InitKelUnityPlugin();
  // Reports type 2 and then type 0, so EnableGL is checked after both a Direct3D and an OpenGL
  // report.
  UnitySetGraphicsDevice(&device, 2, 0);
  UnitySetGraphicsDevice(&device, 0, 1);
  AddOnCompletedCallback();
  AddOutputCallback();
  SupportFeature("EventId");
  NativeVersion();
  UnityPluginUnload();
  EXPECT_FALSE(EnableGL());
}

TEST(UnitySetGraphicsDevice, KeepsTheLastDirect3DDevice) {
  // Needs both globals untouched, so a device reported earlier in the same process would fail
  // these checks.
  EXPECT_EQ(g_device, nullptr);
  EXPECT_EQ(g_graphicsApi, GraphicsApi::None);
  // Three separate variables give distinct addresses to tell which report was stored.
  int d3d9 = 0, d3d11 = 0, other = 0;

  UnitySetGraphicsDevice(&other, 0, 0);  // OpenGL: ignored
  EXPECT_EQ(g_device, nullptr);
  EXPECT_EQ(g_graphicsApi, GraphicsApi::None);

  UnitySetGraphicsDevice(&d3d9, 1, 0);
  EXPECT_EQ(g_device, &d3d9);
  EXPECT_EQ(g_graphicsApi, GraphicsApi::D3D9);

  UnitySetGraphicsDevice(&d3d11, 2, 1);  // any event type stores the device
  EXPECT_EQ(g_device, &d3d11);
  EXPECT_EQ(g_graphicsApi, GraphicsApi::D3D11);

  // Unlisted types, negative ones included, must leave both the pointer and the API from the type
  // 2 report.
  for (int type : {4, -1, 3, 1000}) UnitySetGraphicsDevice(&other, type, 0);
  EXPECT_EQ(g_device, &d3d11);
  EXPECT_EQ(g_graphicsApi, GraphicsApi::D3D11);

  // Type 1 still switches the API to D3D9, so a known API does not imply a usable device pointer.
  UnitySetGraphicsDevice(nullptr, 1, 2);  // a null device is stored like any other
  EXPECT_EQ(g_device, nullptr);
  EXPECT_EQ(g_graphicsApi, GraphicsApi::D3D9);
}
