// failing_monitor_files_test.cpp - the memory samples and the time log on a disk that fills
// up keep whole lines only, and the time log's clock counts from the process start.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <regex>
#include <thread>

#include "fixtures/files.h"
#include "plugin/exports.h"
#include "tests/support/case_paths.h"

namespace {

using namespace kel::test;
using FailingMonitorFiles = ScratchDir;

// Writes past limit bytes fail in every file of this process (write() returns EFBIG).
void LimitFileSize(rlim_t limit) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit r;
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &r);
}

// True when text is a run of whole lines that each match line.
bool WholeLines(const std::string& text, const std::regex& line) {
  size_t covered = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    if (size_t(it->position()) != covered) return false;
    covered = size_t(it->position() + it->length());
  }
  return covered == text.size();
}

TEST_F(FailingMonitorFiles, LinesStayWholeWhenTheDiskFills) {
  std::string header = Path("header"), samples = Path("samples"), log = Path("events"), state = Path("state");
  InitTimeLog(state.c_str());
  SetLogFile(log.c_str());
  HardwareInit(header.c_str(), samples.c_str(), 7);
  LimitFileSize(3001);
  for (int frame = 0; frame < 2000; ++frame) {
    HardwareCheckAndWrite(frame, 2);
    LogTime(frame);
  }
  HardwareStop();
  SetLogFile("");
  std::string sampleText = ReadFile(samples), logText = ReadFile(log);
  EXPECT_LE(sampleText.size(), 3001u);
  EXPECT_GT(sampleText.size(), 1000u);  // the flushes that fitted are there
  EXPECT_TRUE(WholeLines(sampleText, std::regex("#\\d+\n1,2,0\n2,7,0,\\d+\\.\\d\\d\n")));
  EXPECT_TRUE(WholeLines(logText, std::regex("\\d+,-?\\d+\r\n")));
  EXPECT_EQ(ReadFile(header).substr(0, 21), "0,Root,Root,,,,,,,,,\n");
}

// The clock is milliseconds since the process started, whenever the library is loaded: a
// log read before any start time is set tells the process's age.
TEST_F(FailingMonitorFiles, TimeLogClockCountsFromTheProcessStart) {
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  void* kel = dlopen(KEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kel, nullptr) << dlerror();
  auto setLogFile = reinterpret_cast<bool (*)(const char*)>(dlsym(kel, "SetLogFile"));
  auto logTime = reinterpret_cast<bool (*)(int32_t)>(dlsym(kel, "LogTime"));
  ASSERT_TRUE(setLogFile && logTime);
  std::string log = Path("age");
  ASSERT_TRUE(setLogFile(log.c_str()));
  ASSERT_TRUE(logTime(5));
  ASSERT_TRUE(setLogFile(""));
  long id = 0, elapsed = 0;
  ASSERT_EQ(std::sscanf(ReadFile(log).c_str(), "%ld,%ld", &id, &elapsed), 2);
  EXPECT_GE(elapsed, 400);
  EXPECT_LT(elapsed, 60000);
}

}  // namespace
