// d3d9_worker_test.cpp - the Direct3D 9 read-back against a fake device.
#include <gtest/gtest.h>

#include "fixtures/screenshot/d3d_fakes.h"
#include "fixtures/screenshot/test_image.h"
#include "screenshot/d3d9_worker.h"
#include "shot_fixture.h"

using namespace kel::screenshot;

namespace {

struct D3D9Scene {
  fakes::Device9 device;
  ShotFolder dir;
  D3D9Scene(D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, int fw, int width = 48, int height = 40) {
    fakes::Surface9* target = device.Make(width, height, format, 0);
    target->desc.MultiSampleType = samples;
    bool rgba = format == D3DFMT_A8B8G8R8 || format == D3DFMT_X8B8G8R8;
    testimg::Fill(target->pixels.bytes.data(), width, height, target->pixels.pitch, rgba);
    StartScreenshots(&device, 1, height, fw, dir.path);
  }
  // Requests a screenshot and runs frames until the controller is idle.
  int Shoot(const char* name) {
    EXPECT_TRUE(ScreenshotSuccess(name));
    return FramesUntilIdle();
  }
  testimg::Decoded Image(const char* name) { return testimg::DecodeJpeg(dir.File(name)); }
};

// The frame is copied into a surface of our own at the capture (resolved when multisampled):
// the back buffer itself would not survive the Present before the read-back.
TEST(D3D9Worker, FrameCopiedAtCaptureThenReadBackInSlices) {
  for (D3DMULTISAMPLE_TYPE samples : {D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_4_SAMPLES}) {
    D3D9Scene scene(D3DFMT_X8R8G8B8, samples, 4);
    ASSERT_TRUE(ScreenshotSuccess("s"));
    UnityRenderEvent(kEnd);
    EXPECT_EQ(scene.device.failures.calls["StretchRect"], 1);
    EXPECT_EQ(scene.device.renderTarget()->refs, 1);
    testimg::Fill(scene.device.renderTarget()->pixels.bytes.data(), 48, 40, 48 * 4, true);  // next frame
    EXPECT_EQ(FramesUntilIdle(), 4);
    fakes::Surface9* sysmem = scene.device.surfaces.back().get();
    EXPECT_EQ(sysmem->desc.Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(sysmem->locks, 4);
    EXPECT_EQ(sysmem->lockFlags, D3DLOCK_READONLY);
    EXPECT_FALSE(sysmem->locked);
    testimg::Decoded image = scene.Image("s");
    EXPECT_GT(testimg::Psnr(image), testimg::kMinPsnr);  // rows read at the padded pitch
    EXPECT_LT(testimg::CellError(image), 12);
    // Only the system-memory copy is held between images.
    EXPECT_EQ(scene.device.Outstanding(), 1);
    EXPECT_EQ(sysmem->refs, 1);
    g_controller.load()->Retire();
    EXPECT_EQ(scene.device.Outstanding(), 0);
  }
}

// Every failing call is retried at the next event of its kind, and nothing leaks meanwhile.
TEST(D3D9Worker, EachFailedCallIsRetried) {
  const char* calls[] = {"GetRenderTarget",          "GetDesc",   "CreateRenderTarget",
                         "StretchRect",              "LockRect",  "CreateOffscreenPlainSurface",
                         "GetRenderTargetData"};
  for (const char* call : calls) {
    D3D9Scene scene(D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 4);
    scene.device.failures.armed[call] = 2;
    EXPECT_EQ(scene.Shoot("s"), 1 + 4 + 2) << call;
    EXPECT_GT(testimg::Psnr(scene.Image("s")), testimg::kMinPsnr) << call;
    g_controller.load()->Retire();
    EXPECT_EQ(scene.device.Outstanding(), 0) << call;
  }
}

// An unlock failing after the last slice: the image is complete and the controller idle.
TEST(D3D9Worker, UnlockFailingAfterTheLastSlice) {
  D3D9Scene scene(D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 2);
  ASSERT_TRUE(ScreenshotSuccess("s"));
  UnityRenderEvent(kEnd);
  Frame();
  scene.device.failures.armed["UnlockRect"] = 1;
  Frame();
  EXPECT_EQ(State(), IDLE);
  EXPECT_EQ(g_controller.load()->sliceIndex(), 0);
  EXPECT_GT(testimg::Psnr(scene.Image("s")), testimg::kMinPsnr);
  EXPECT_EQ(scene.Shoot("t"), 3);
  EXPECT_GT(testimg::Psnr(scene.Image("t")), testimg::kMinPsnr);
}

// The 32-bit formats in either byte order come out right; others end the request, no file.
TEST(D3D9Worker, RenderTargetFormats) {
  struct Case {
    D3DFORMAT format;
    bool written;
  } cases[] = {{D3DFMT_A8R8G8B8, true},  {D3DFMT_X8R8G8B8, true},     {D3DFMT_A8B8G8R8, true},
               {D3DFMT_X8B8G8R8, true},  {D3DFMT_R5G6B5, false},      {D3DFMT_A2R10G10B10, false},
               {D3DFMT_A16B16G16R16F, false}};
  for (const Case& c : cases) {
    D3D9Scene scene(c.format, D3DMULTISAMPLE_NONE, 2);
    EXPECT_EQ(scene.Shoot("s"), c.written ? 3 : 2) << c.format;
    testimg::Decoded image = scene.Image("s");
    if (c.written) {
      EXPECT_LT(testimg::CellError(image), 12) << c.format;
    } else {
      EXPECT_TRUE(image.rgb.empty()) << c.format;
      EXPECT_EQ(scene.device.failures.calls["CreateOffscreenPlainSurface"], 0);
    }
    EXPECT_LE(scene.device.Outstanding(), c.written ? 1 : 0) << c.format;
    g_controller.load()->Retire();  // before this scene's device goes
  }
}

}  // namespace
