// custom_values_threads_test.cpp - values logged from worker threads while the main thread
// ends frames: every call counts, every value id is named, nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/custom_values.h"
#include "fixtures/files.h"
#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/case_paths.h"

using namespace kel;
using namespace kel::test;

TEST(CustomValuesThreads, WorkerValuesAreRecordedWhileFramesEnd) {
  g_started = true;
  std::string map = TempPath("map");
  std::string log = TempPath("log");
  LogIdMapFile(map.c_str());
  LogLogFile(log.c_str());
  constexpr int kThreads = 4, kCalls = 20000;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t, &running] {
      for (int i = 0; i < kCalls; ++i) {
        KELEngineLogMarker("tick");  // shared by every thread: the frame sums must add up
        KELEngineLogInt(("worker" + std::to_string(t) + "_" + std::to_string(i % 500)).c_str(), i);
        KELEngineLogVector("where", float(t), float(i), 0.5f);
      }
      running.fetch_sub(1);
    });
  int frame = 0;
  while (running.load() > 0) {
    SetFrameAtEnd(frame++);
    MarkStartTime(nullptr);  // the form and key that new names are written in, set meanwhile
  }
  for (auto& w : workers) w.join();
  SetFrameAtEnd(frame);
  MonoStop();

  // Ids are addresses cut to 32 bits: two names may share one, so the map is counted by line.
  std::map<std::string, std::string> names;  // id -> name
  static const std::regex mapLine("(\\d+),([^\r\n]*)\r\n");
  std::string mapText = ReadFile(map);
  size_t records = 0;
  for (auto it = std::sregex_iterator(mapText.begin(), mapText.end(), mapLine); it != std::sregex_iterator(); ++it) {
    names.emplace((*it)[1], (*it)[2]);
    ++records;
  }
  EXPECT_EQ(records, 5u + 3u + 2u + kThreads * 500u);

  long ticks = 0;
  std::string logText = ReadFile(log);
  static const std::regex valueLine("2,(\\d+),0,(-?\\d+)\r\n");
  for (auto it = std::sregex_iterator(logText.begin(), logText.end(), valueLine); it != std::sregex_iterator(); ++it) {
    ASSERT_EQ(names.count((*it)[1]), 1u) << "value id " << (*it)[1] << " has no name";
    if (names[(*it)[1]] == "tick") ticks += std::stol((*it)[2]);
  }
  EXPECT_EQ(ticks, long(kThreads) * kCalls);
}
