// handoff_threads_test.cpp - requests from the wrapper's thread while the render thread runs
// frames: every accepted name is written whole, under that name.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/screenshot/d3d_fakes.h"
#include "fixtures/screenshot/test_image.h"
#include "shot_fixture.h"

TEST(ScreenshotThreads, RequestsHandedToTheRenderThread) {
  fakes::Device9 device;
  fakes::Surface9* target = device.Make(64, 48, D3DFMT_X8R8G8B8, 0);
  testimg::Fill(target->pixels.bytes.data(), 64, 48, target->pixels.pitch, false);
  ShotFolder dir;
  StartScreenshots(&device, 1, 48, 3, dir.path);

  std::atomic<bool> done{false};
  std::thread render([&] {
    while (!done.load()) Frame();
    for (int i = 0; i < 10; ++i) Frame();  // finish the last request
  });
  std::vector<std::string> accepted;
  for (int i = 0; accepted.size() < 20 && i < 2000000; ++i) {
    std::string name = "shot" + std::to_string(i);
    if (ScreenshotSuccess(name.c_str())) accepted.push_back(name);
  }
  done.store(true);
  render.join();

  ASSERT_EQ(accepted.size(), 20u);
  for (const std::string& name : accepted) {
    testimg::Decoded image = testimg::DecodeJpeg(dir.File(name));
    EXPECT_EQ(image.height, 48) << name;
    EXPECT_LT(testimg::CellError(image), 12) << name;
  }
}
