// controller_test.cpp - the screenshot exports, event dispatch, slice plan and file writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/screenshot/d3d_fakes.h"
#include "fixtures/screenshot/test_image.h"
#include "plugin/settings.h"
#include "screenshot/screenshot_controller.h"
#include "shot_fixture.h"

using namespace kel::screenshot;
using kel::test::Exists;

namespace {

// A Direct3D 9 device whose back buffer holds the pattern, x8r8g8b8, width x height.
struct Scene {
  fakes::Device9 device;
  ShotFolder dir;
  Scene(int width, int height) {
    fakes::Surface9* target = device.Make(width, height, D3DFMT_X8R8G8B8, 0);
    testimg::Fill(target->pixels.bytes.data(), width, height, target->pixels.pitch, false);
  }
  // The controller gives back what it holds of this device before the device goes.
  ~Scene() {
    if (CScreenShotHelperD3D* controller = g_controller.load()) controller->Retire();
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
  Setups(8, 8, 0, 0, 1, kel::test::ScratchRoot().c_str());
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
      {1080, 4, 270, 4}, {1080, 7, 154, 8}, {1080, 1, 1080, 1},
      {48, 5, 9, 6},     {10, 0, 10, 1},  // no slice count: one slice
      {5, 9, 1, 5},                       // more slices than rows: one row each
      {0, 4, 0, 1},                       // no height: one slice of whatever the image holds
  };
  fakes::Device9 device;
  device.Make(8, 8, D3DFMT_X8R8G8B8, 0);
  UnitySetGraphicsDevice(&device, 1, 0);
  for (const Case& c : cases) {
    Setups(0, c.h, 0, 0, c.fw, kel::test::ScratchRoot().c_str());
    NativeInit();
    CScreenShotHelperD3D* controller = g_controller.load();
    EXPECT_EQ(controller->rowsPerSlice(), c.rowsPerSlice) << c.h << "/" << c.fw;
    EXPECT_EQ(controller->sliceCount(), c.sliceCount) << c.h << "/" << c.fw;
  }
}

struct Planner : CScreenShotHelperD3D {
  using CScreenShotHelperBase::PlanSlices;
};

// Every int32 pair is planned, in integers: the float ceiling of old would overflow its
// conversion at these heights (and miscount above 2^24).
TEST(ScreenshotSlices, EveryInt32HeightAndSliceCount) {
  struct Case {
    int32_t h, fw, rowsPerSlice, sliceCount;
  } cases[] = {
      {INT_MAX, INT_MAX, 1, INT_MAX},
      {INT_MAX, INT_MAX - 1, 1, INT_MAX},
      {INT_MAX, 1, INT_MAX, 1},
      {INT_MAX, 2, 1073741823, 3},
      {INT_MAX, INT_MIN, INT_MAX, 1},
      {INT_MAX, -1, INT_MAX, 1},
      {INT_MIN, 4, 0, 1},
      {INT_MIN, INT_MIN, 0, 1},
      {-1080, 4, 0, 1},
      {0, 0, 0, 1},
      {0, INT_MAX, 0, 1},
      {1, INT_MAX, 1, 1},
      {10, INT_MAX, 1, 10},
      {16777217, 16777216, 1, 16777217},
      {16777217, 8388609, 1, 16777217},
  };
  Planner planner;
  for (const Case& c : cases) {
    planner.PlanSlices(c.h, c.fw);
    EXPECT_EQ(planner.rowsPerSlice(), c.rowsPerSlice) << c.h << "/" << c.fw;
    EXPECT_EQ(planner.sliceCount(), c.sliceCount) << c.h << "/" << c.fw;
  }
  // Below 2^24 the single-precision ceiling was exact: the plan stays what it was.
  for (int32_t h : {1, 2, 3, 7, 100, 719, 720, 1080, 1081, 2160, 4321, 65535, 1 << 20, 16777215}) {
    for (int32_t fw : {1, 2, 3, 4, 5, 7, 8, 13, 64, 100, 997, h / 2 + 1, h - 1, h}) {
      if (fw < 1 || fw > h) continue;
      planner.PlanSlices(h, fw);
      int32_t rows = h / fw;
      float count = static_cast<float>(h) / static_cast<float>(rows);
      EXPECT_EQ(planner.sliceCount(), static_cast<int32_t>(std::ceil(count))) << h << "/" << fw;
    }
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
  ShotFolder dir;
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

// A file that cannot be opened: the request is refused at once when the folder is missing or
// read-only, and ends with no file when the folder goes after the request was taken; either
// way the controller is idle again and takes the next request.
TEST(ScreenshotFailures, UnopenableFileEndsTheRequest) {
  Scene scene(32, 32);
  std::string missing = scene.dir.path + "later/";
  std::string notAFolder = scene.dir.path + "plain/";
  ASSERT_EQ(std::system(("touch '" + scene.dir.path + "plain'").c_str()), 0);
  // /proc refuses new files even to root, for whom permission bits do not count.
  std::vector<std::string> folders = {missing, notAFolder, "/proc/"};
  if (geteuid() != 0) {
    std::string readOnly = scene.dir.path + "ro/";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    folders.push_back(readOnly);
  }
  for (const std::string& folder : folders) {
    StartScreenshots(&scene.device, 1, 32, 2, folder);
    EXPECT_FALSE(ScreenshotSuccess("s")) << folder;
    Screenshot("s");
    EXPECT_EQ(State(), IDLE) << folder;
    EXPECT_EQ(FramesUntilIdle(), 1) << folder;
    EXPECT_FALSE(Exists(folder + "s.jpg")) << folder;
  }

  // The folder appears: the next request is taken and written.
  StartScreenshots(&scene.device, 1, 32, 2, missing);
  ASSERT_EQ(mkdir(missing.c_str(), 0755), 0);
  ASSERT_TRUE(ScreenshotSuccess("s"));
  EXPECT_EQ(FramesUntilIdle(), 3);
  EXPECT_GT(testimg::Psnr(testimg::DecodeJpeg(missing + "s.jpg")), testimg::kMinPsnr);

  // Removed while a request waits for its first slice: the request ends, no retry.
  ASSERT_TRUE(ScreenshotSuccess("gone"));
  UnityRenderEvent(kEnd);
  ASSERT_EQ(std::system(("rm -rf '" + missing + "'").c_str()), 0);
  EXPECT_EQ(FramesUntilIdle(), 1);
  EXPECT_FALSE(Exists(missing + "gone.jpg"));
  ASSERT_EQ(mkdir(missing.c_str(), 0755), 0);
  ASSERT_TRUE(ScreenshotSuccess("back"));
  EXPECT_EQ(FramesUntilIdle(), 3);
  EXPECT_TRUE(testimg::JpegComplete(missing + "back.jpg"));
}

// A file whose writes fail part-way (a full disk, a file-size limit) is removed, not left as a
// JPEG cut short; the next request is taken as usual.
TEST(ScreenshotFailures, FileThatCannotBeWrittenWholeIsRemoved) {
  const int w = 256, h = 256;  // noise: far more bytes than the size limit below
  fakes::Device9 device;
  fakes::Surface9* target = device.Make(w, h, D3DFMT_X8R8G8B8, 0);
  uint32_t r = 1;
  for (uint8_t& b : target->pixels.bytes) b = static_cast<uint8_t>((r = r * 1664525u + 1013904223u) >> 24);
  ShotFolder dir;
  enum Fault { kFullDevice, kSizeLimit };
  for (Fault fault : {kFullDevice, kSizeLimit}) {
    for (int fw : {1, 4}) {
      SCOPED_TRACE(std::string(fault == kFullDevice ? "full device" : "size limit") + " fw " + std::to_string(fw));
      StartScreenshots(&device, 1, h, fw, dir.path);
      std::string path = dir.File("s");
      if (fault == kFullDevice) {
        ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
      }
      ASSERT_TRUE(ScreenshotSuccess("s"));
      UnityRenderEvent(kEnd);
      rlimit old{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
      void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
      if (fault == kSizeLimit) {
        rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      }
      int frames = FramesUntilIdle();
      setrlimit(RLIMIT_FSIZE, &old);
      signal(SIGXFSZ, oldHandler);
      EXPECT_GE(frames, 1);
      EXPECT_LE(frames, fw);
      EXPECT_FALSE(Exists(path));

      ASSERT_TRUE(ScreenshotSuccess("s"));
      EXPECT_EQ(FramesUntilIdle(), fw + 1);
      EXPECT_TRUE(testimg::JpegComplete(path));
      std::remove(path.c_str());
    }
  }
  g_controller.load()->Retire();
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
  std::string dir199 = scene.dir.path + std::string(198 - scene.dir.path.size(), 'x') + "/";
  ASSERT_EQ(mkdir(dir199.c_str(), 0755), 0);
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
  EXPECT_FALSE(Exists(scene.dir.File("dropped")));  // unfinished: removed
  first->EndDraw();                                 // retired: no worker, the image ends without touching Direct3D
  EXPECT_EQ(first->readState(), IDLE);

  ASSERT_TRUE(ScreenshotSuccess("kept"));
  EXPECT_EQ(FramesUntilIdle(), 5);
  EXPECT_GT(testimg::Psnr(testimg::DecodeJpeg(scene.dir.File("kept"))), testimg::kMinPsnr);
}

// A host that reports a null Direct3D 9 or 11 device: no controller, requests refused, render
// events do nothing, and a controller made for an earlier device is out of service; a real
// device reported again brings screenshots back.
TEST(ScreenshotLifetime, NullDeviceMeansNoScreenshots) {
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    Scene scene(16, 16);
    StartScreenshots(&scene.device, 1, 16, 1, scene.dir.path);
    CScreenShotHelperD3D* earlier = g_controller.load();
    ASSERT_TRUE(ScreenshotSuccess("pending"));

    UnitySetGraphicsDevice(nullptr, type, 1);
    UnityRenderEvent(kInit);
    EXPECT_FALSE(g_init.load());
    EXPECT_EQ(g_controller.load(), nullptr);
    EXPECT_EQ(scene.device.Outstanding(), 0);
    EXPECT_FALSE(ScreenshotSuccess("s"));
    Screenshot("s");
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(earlier->readState(), WAIT_FOR_SCREENSHOT);  // retired: the events no longer reach it
    NativeInit();
    EXPECT_FALSE(g_init.load());
    EXPECT_FALSE(Exists(scene.dir.File("s")));
    EXPECT_FALSE(Exists(scene.dir.File("pending")));

    StartScreenshots(&scene.device, 1, 16, 1, scene.dir.path);
    ASSERT_TRUE(ScreenshotSuccess("s"));
    EXPECT_EQ(FramesUntilIdle(), 2);
    EXPECT_TRUE(testimg::JpegComplete(scene.dir.File("s")));
  }
}

TEST(ScreenshotLifetime, DestroyingTheControllerForgetsTheDevice) {
  fakes::Device9 device;
  device.Make(8, 8, D3DFMT_X8R8G8B8, 0);
  StartScreenshots(&device, 1, 8, 1, kel::test::ScratchRoot().c_str());
  delete g_controller.exchange(nullptr);
  EXPECT_EQ(kel::g_graphicsApi, kel::GraphicsApi::None);
  EXPECT_EQ(kel::g_device, nullptr);
}

}  // namespace
