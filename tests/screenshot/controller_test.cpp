// controller_test.cpp - the screenshot exports, event dispatch, slice plan and file writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "d3d_fakes.h"
#include "plugin/settings.h"
#include "screenshot/screenshot_controller.h"
#include "shot_fixture.h"
#include "test_image.h"

using namespace kel::screenshot;

namespace {

// A Direct3D 9 device whose back buffer holds the pattern, x8r8g8b8, width x height.
struct Scene {
  fakes::Device9 device;
  TempDir dir;
  Scene(int width, int height) {
    fakes::Surface9* target = device.Make(width, height, D3DFMT_X8R8G8B8, 0);
    testimg::Fill(target->pixels.bytes.data(), width, height, target->pixels.pitch, false);
  }
};

TEST(ScreenshotEvents, DispatchOrderAndInitPreconditions) {
  fakes::Device9 device;
  device.Make(8, 8, D3DFMT_X8R8G8B8, 0);
  // Nothing acts before the controller exists, and NativeInit needs a device.
  BeginDraw();
  EndDraw();
  EXPECT_FALSE(ScreenshotSuccess("a"));
  NativeInit();
  EXPECT_FALSE(g_init.load());

  UnitySetGraphicsDevice(&device, 1, 0);
  Setups(8, 8, 0, 0, 1, "/tmp/");
  UnityRenderEvent(-1);  // every id is -1 until SetEventId: the init role wins
  EXPECT_TRUE(g_init.load());
  CScreenShotHelperD3D* first = g_controller.load();

  // Equal ids: the earlier role wins, so 7 builds a new controller and never begins a draw.
  SetEventId(7, 7, 9, 0, 11);
  ASSERT_TRUE(ScreenshotSuccess("x"));
  first->EndDraw();  // captured
  ASSERT_EQ(first->readState(), CAPTURED);
  UnityRenderEvent(7);
  EXPECT_NE(g_controller.load(), first);
  EXPECT_EQ(g_controller.load()->readState(), IDLE);
  UnityRenderEvent(11);  // the ES notice is not due: nothing happens
  UnityRenderEvent(42);
}

TEST(ScreenshotSlices, PlanFromHeightAndSliceCount) {
  struct Case {
    int h, fw, rowsPerSlice, sliceCount;
  } cases[] = {
      {1080, 4, 270, 4}, {1080, 7, 154, 8}, {1080, 1, 1080, 1}, {48, 5, 9, 6},
      {10, 0, 10, 1},  // no slice count: one slice
      {5, 9, 1, 5},    // more slices than rows: one row each
      {0, 4, 0, 1},    // no height: one slice of whatever the image holds
  };
  fakes::Device9 device;
  device.Make(8, 8, D3DFMT_X8R8G8B8, 0);
  UnitySetGraphicsDevice(&device, 1, 0);
  for (const Case& c : cases) {
    Setups(0, c.h, 0, 0, c.fw, "/tmp/");
    NativeInit();
    CScreenShotHelperD3D* controller = g_controller.load();
    EXPECT_EQ(controller->rowsPerSlice(), c.rowsPerSlice) << c.h << "/" << c.fw;
    EXPECT_EQ(controller->sliceCount(), c.sliceCount) << c.h << "/" << c.fw;
  }
}

// Taken at the request's end-draw, copied at the next begin-draw, one slice per end-draw
// after it; the file is whole after the last slice, and a second request meanwhile is dropped.
TEST(ScreenshotFlow, FileCompleteAfterTheLastSliceUnderTheFirstName) {
  Scene scene(64, 48);
  StartScreenshots(&scene.device, 1, 48, 7, scene.dir.path);  // 6 rows a slice, 8 slices
  ASSERT_EQ(g_controller.load()->sliceCount(), 8);

  ASSERT_TRUE(ScreenshotSuccess("first"));
  EXPECT_FALSE(ScreenshotSuccess("second"));
  UnityRenderEvent(kEnd);
  EXPECT_EQ(State(), CAPTURED);
  for (int slice = 1; slice <= 8; ++slice) {
    EXPECT_FALSE(testimg::JpegComplete(scene.dir.File("first"))) << slice;
    EXPECT_FALSE(ScreenshotSuccess("second"));
    Frame();
  }
  EXPECT_EQ(State(), IDLE);
  EXPECT_EQ(scene.device.surfaces.back()->locks, 8);
  testimg::Decoded image = testimg::DecodeJpeg(scene.dir.File("first"));
  EXPECT_EQ(image.width, 64);
  EXPECT_EQ(image.height, 48);
  EXPECT_GT(testimg::Psnr(image), testimg::kMinPsnr);
  EXPECT_LT(testimg::CellError(image), 12);
  struct stat st;
  EXPECT_NE(stat(scene.dir.File("second").c_str(), &st), 0);

  // The next request is taken as usual; fw = 1 would write it at the first end-draw.
  ASSERT_TRUE(ScreenshotSuccess("again"));
  EXPECT_EQ(FramesUntilIdle(), 9);
  EXPECT_TRUE(testimg::JpegComplete(scene.dir.File("again")));
}

// The plan is made for the configured height; the rows come from the image actually captured.
TEST(ScreenshotFlow, ImageTallerOrShorterThanThePlan) {
  struct Case {
    int configured, actual, fw;
  } cases[] = {{20, 48, 4}, {48, 16, 4}, {48, 5, 3}, {1080, 33, 7}};
  for (const Case& c : cases) {
    Scene scene(40, c.actual);
    StartScreenshots(&scene.device, 1, c.configured, c.fw, scene.dir.path);
    ASSERT_TRUE(ScreenshotSuccess("s"));
    UnityRenderEvent(kEnd);
    EXPECT_EQ(FramesUntilIdle(), g_controller.load()->sliceCount()) << c.configured << " " << c.actual;
    testimg::Decoded image = testimg::DecodeJpeg(scene.dir.File("s"));
    EXPECT_EQ(image.height, c.actual);
    EXPECT_GT(testimg::Psnr(image), testimg::kMinPsnr);
    g_controller.load()->Retire();  // before this scene's device goes
  }
}

TEST(ScreenshotFlow, ChannelOrderDecidesRedAndBlue) {
  TempDir dir;
  uint8_t row[16 * 4];
  for (int i = 0; i < 16; ++i) {
    uint8_t px[4] = {255, 0, 0, 255};
    std::memcpy(row + i * 4, px, 4);
  }
  struct Case {
    kel::jpeg::ChannelOrder order;
    int r, b;
  } cases[] = {{kel::jpeg::ChannelOrder::RGBA, 255, 0}, {kel::jpeg::ChannelOrder::BGRA, 0, 255}};
  fakes::Device9 device;
  device.Make(8, 8, D3DFMT_X8R8G8B8, 0);
  StartScreenshots(&device, 1, 1, 1, dir.path);
  for (const Case& c : cases) {
    CScreenShotHelperD3D* controller = g_controller.load();
    ASSERT_TRUE(controller->Screenshot("px"));
    ASSERT_TRUE(controller->WriteRows(16, 1, 64, row, c.order));
    testimg::Decoded image = testimg::DecodeJpeg(dir.File("px"));
    ASSERT_FALSE(image.rgb.empty());
    testimg::Rgb p = image.At(8, 0);
    EXPECT_NEAR(p.r, c.r, 8);
    EXPECT_NEAR(p.g, 0, 8);
    EXPECT_NEAR(p.b, c.b, 8);
    NativeInit();  // a fresh controller for the next case
  }
}

// The open is retried at every end-draw until the directory can be written.
TEST(ScreenshotFlow, UnwritableDirectoryRetriesTheOpen) {
  Scene scene(32, 32);
  std::string missing = scene.dir.path + "later/";
  StartScreenshots(&scene.device, 1, 32, 2, missing);
  ASSERT_TRUE(ScreenshotSuccess("s"));
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(State(), WRITING);
  EXPECT_EQ(g_controller.load()->sliceIndex(), 0);
  ASSERT_EQ(mkdir(missing.c_str(), 0755), 0);
  EXPECT_EQ(FramesUntilIdle(), 2);
  EXPECT_GT(testimg::Psnr(testimg::DecodeJpeg(missing + "s.jpg")), testimg::kMinPsnr);
}

// Directory + name + ".jpg" joined with no separator; text that does not fit is refused.
TEST(ScreenshotPaths, JoinedDirectlyAndTooLongRefused) {
  Scene scene(16, 16);
  std::string prefix = scene.dir.path + "pre";  // no trailing separator
  StartScreenshots(&scene.device, 1, 16, 1, prefix);
  ASSERT_TRUE(ScreenshotSuccess("fix"));
  FramesUntilIdle();
  EXPECT_TRUE(testimg::JpegComplete(scene.dir.path + "prefix.jpg"));

  // A directory of 200 characters or more leaves the setup as it was.
  std::string longDir(250, 'd');
  Setups(1, 2, 3, 4, 5, longDir.c_str());
  EXPECT_STREQ(g_setup.path, prefix.c_str());
  EXPECT_EQ(g_setup.fw, 1);

  // A name of 200 characters, or one whose path would pass 299, is not accepted.
  EXPECT_FALSE(ScreenshotSuccess(std::string(200, 'n').c_str()));
  std::string dir199 = "/tmp/" + std::string(193, 'x') + "/";
  Setups(0, 16, 0, 0, 1, dir199.c_str());
  NativeInit();
  EXPECT_FALSE(ScreenshotSuccess(std::string(97, 'n').c_str()));
  EXPECT_TRUE(ScreenshotSuccess(std::string(96, 'n').c_str()));  // 199 + 96 + 4 = 299
}

// A second NativeInit retires the first controller: Direct3D references and the file it was
// writing are given back, and a late call on it is still safe.
TEST(ScreenshotLifetime, SecondNativeInitRetiresTheFirst) {
  Scene scene(32, 32);
  scene.device.surfaces[0]->desc.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  StartScreenshots(&scene.device, 1, 32, 4, scene.dir.path);
  CScreenShotHelperD3D* first = g_controller.load();
  ASSERT_TRUE(ScreenshotSuccess("dropped"));
  UnityRenderEvent(kEnd);
  Frame();  // copied, first slice written
  ASSERT_EQ(first->readState(), WRITING);
  EXPECT_GT(scene.device.Outstanding(), 0);

  UnityRenderEvent(kInit);
  EXPECT_EQ(scene.device.Outstanding(), 0);
  EXPECT_EQ(kel::g_graphicsApi, kel::GraphicsApi::D3D9);
  EXPECT_FALSE(testimg::JpegComplete(scene.dir.File("dropped")));
  first->EndDraw();  // retired: no worker, the image ends without touching Direct3D
  EXPECT_EQ(first->readState(), IDLE);

  ASSERT_TRUE(ScreenshotSuccess("kept"));
  EXPECT_EQ(FramesUntilIdle(), 5);
  EXPECT_GT(testimg::Psnr(testimg::DecodeJpeg(scene.dir.File("kept"))), testimg::kMinPsnr);
}

TEST(ScreenshotLifetime, DestroyingTheControllerForgetsTheDevice) {
  fakes::Device9 device;
  device.Make(8, 8, D3DFMT_X8R8G8B8, 0);
  StartScreenshots(&device, 1, 8, 1, "/tmp/");
  delete g_controller.exchange(nullptr);
  EXPECT_EQ(kel::g_graphicsApi, kel::GraphicsApi::None);
  EXPECT_EQ(kel::g_device, nullptr);
}

}  // namespace
