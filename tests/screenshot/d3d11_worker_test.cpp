// d3d11_worker_test.cpp - the Direct3D 11 read-back against a fake device and context.
#include <gtest/gtest.h>

#include "fixtures/screenshot/d3d_fakes.h"
#include "fixtures/screenshot/test_image.h"
#include "screenshot/d3d11_worker.h"
#include "shot_fixture.h"

using namespace kel::screenshot;

namespace {

bool MemoryIsRgba(DXGI_FORMAT f) { return fakes::Family(f) == 1; }

struct D3D11Scene {
  fakes::Device11 device;
  ShotFolder dir;
  D3D11Scene(DXGI_FORMAT format, UINT samples, int fw, int width = 48, int height = 40) {
    fakes::Texture11* target = device.MakeTarget(width, height, format, samples);
    testimg::Fill(target->pixels.bytes.data(), width, height, target->pixels.pitch, MemoryIsRgba(format));
    StartScreenshots(&device, 2, height, fw, dir.path);
  }
  int Shoot(const char* name) {
    EXPECT_TRUE(ScreenshotSuccess(name));
    return FramesUntilIdle();
  }
  testimg::Decoded Image(const char* name) { return testimg::DecodeJpeg(dir.File(name)); }
};

// Multisampled targets are resolved, single-sample ones copied (a resolve would be refused);
// each 8-bit format family keeps its colours; copies and staging texture match the source.
TEST(D3D11Worker, FormatsAndSampleCounts) {
  struct Case {
    DXGI_FORMAT format;
    DXGI_FORMAT copy;
  } cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
      {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
      {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
      {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM},
  };
  for (const Case& c : cases) {
    for (UINT samples : {1u, 4u}) {
      D3D11Scene scene(c.format, samples, 4);
      EXPECT_EQ(scene.Shoot("s"), 5) << c.format << " x" << samples;
      fakes::Context11& context = scene.device.context;
      EXPECT_TRUE(context.invalid.empty()) << context.invalid.front();
      EXPECT_EQ(context.resolves, samples > 1 ? 1 : 0);
      EXPECT_EQ(context.regionCopies, samples > 1 ? 0 : 1);
      if (samples > 1) {
        EXPECT_EQ(context.resolveFormat, c.copy);
      }
      EXPECT_EQ(context.maps, 4);
      fakes::Texture11* staging = scene.device.textures.back().get();
      EXPECT_EQ(staging->desc.Usage, D3D11_USAGE_STAGING);
      EXPECT_EQ(staging->desc.Format, c.copy);
      EXPECT_FALSE(staging->mapped);
      testimg::Decoded image = scene.Image("s");
      EXPECT_GT(testimg::Psnr(image), testimg::kMinPsnr) << c.format;  // rows read at the padded pitch
      EXPECT_LT(testimg::CellError(image), 12) << c.format;
      // Between images only the staging texture is held; the context is given back.
      EXPECT_EQ(context.refs, 1);
      EXPECT_EQ(scene.device.Outstanding(), 1);
      g_controller.load()->Retire();
      EXPECT_EQ(scene.device.Outstanding(), 0);
    }
  }
}

TEST(D3D11Worker, FormatsWeCannotEncodeEndTheRequest) {
  for (DXGI_FORMAT format : {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_B5G6R5_UNORM}) {
    D3D11Scene scene(format, 4, 2);
    EXPECT_EQ(scene.Shoot("s"), 2) << format;
    EXPECT_TRUE(scene.Image("s").rgb.empty());
    EXPECT_EQ(scene.device.textures.size(), 1u);
    EXPECT_EQ(scene.device.Outstanding(), 0);
    g_controller.load()->Retire();  // before this scene's device goes
  }
}

// Each failure is retried at the next event of its kind without leaking a reference.
TEST(D3D11Worker, EachFailureIsRetried) {
  enum Failure { kNoContext, kNoView, kNotTexture, kCreateResolved, kCreateStaging, kMap };
  for (Failure failure : {kNoContext, kNoView, kNotTexture, kCreateResolved, kCreateStaging, kMap}) {
    D3D11Scene scene(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
    fakes::Device11& d = scene.device;
    ASSERT_TRUE(ScreenshotSuccess("s"));
    if (failure == kNoContext) d.noContext = true;
    if (failure == kNoView) d.context.bound = nullptr;
    if (failure == kNotTexture) d.renderTarget()->dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
    if (failure == kCreateResolved) d.failures.armed["CreateTexture2D"] = 2;
    if (failure < kCreateStaging) {
      UnityRenderEvent(kEnd);
      UnityRenderEvent(kEnd);
      EXPECT_EQ(State(), CAPTURING) << failure;
      d.noContext = false;
      d.context.bound = &d.view;
      d.renderTarget()->dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
      EXPECT_LE(d.Outstanding(), 1) << failure;  // at most the context, held until the image ends
    } else {
      UnityRenderEvent(kEnd);
      ASSERT_EQ(State(), CAPTURED);
      d.failures.armed[failure == kMap ? "Map" : "CreateTexture2D"] = 2;
    }
    EXPECT_EQ(FramesUntilIdle(), failure < kCreateStaging ? 5 : 6) << failure;
    EXPECT_GT(testimg::Psnr(scene.Image("s")), testimg::kMinPsnr) << failure;
    EXPECT_TRUE(d.context.invalid.empty()) << failure;
    g_controller.load()->Retire();
    EXPECT_EQ(d.Outstanding(), 0) << failure;
  }
}

// The context is held from the capture to the last slice and obtained anew for each image.
TEST(D3D11Worker, ContextHeldForOneImage) {
  D3D11Scene scene(DXGI_FORMAT_R8G8B8A8_UNORM, 1, 2);
  fakes::Device11& d = scene.device;
  ASSERT_TRUE(ScreenshotSuccess("a"));
  UnityRenderEvent(kEnd);
  EXPECT_EQ(d.context.refs, 2);
  Frame();
  EXPECT_EQ(d.context.refs, 2);
  Frame();
  EXPECT_EQ(State(), IDLE);
  EXPECT_EQ(d.context.refs, 1);
  EXPECT_EQ(scene.Shoot("b"), 3);
  EXPECT_EQ(d.failures.calls["GetImmediateContext"], 2);
}

}  // namespace
