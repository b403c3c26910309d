// time_log_test.cpp - log lines, the state file, switching logs and bad input.
#include <unistd.h>

#include "fixtures/files.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "tests/support/case_paths.h"

namespace {

using namespace kel::test;
using TimeLog = ScratchDir;

// Parses "id,elapsed\r\n" lines; returns the elapsed times, or nothing if a byte is off.
std::vector<long> EventTimes(const std::string& log, std::vector<int> ids) {
  std::vector<long> times;
  size_t at = 0;
  for (int id : ids) {
    int gotId = -1, used = 0;
    long t = -1;
    if (std::sscanf(log.c_str() + at, "%d,%ld\r\n%n", &gotId, &t, &used) != 2 || gotId != id ||
        used == 0 || log.compare(at + used - 2, 2, "\r\n") != 0)
      return {};
    times.push_back(t);
    at += used;
  }
  return at == log.size() ? times : std::vector<long>{};
}

long StateElapsed(const std::string& state) {
  long t = -1;
  int used = 0;
  if (std::sscanf(state.c_str(), "%ld/1000%n", &t, &used) != 1 || used != int(state.size())) return -1;
  return t;
}

TEST_F(TimeLog, LogsEventsWithCrLfAndRecordsEachSwitch) {
  EXPECT_FALSE(LogTime(1));
  InitTimeLog(Path("state").c_str());
  SetStartTime(5000);
  ASSERT_TRUE(SetLogFile(Path("a.log").c_str()));
  long switched = StateElapsed(ReadFile(Path("state")));
  EXPECT_GE(switched, 5000);
  EXPECT_LT(switched, 5000 + 10000);
  EXPECT_TRUE(LogTime(3));
  EXPECT_TRUE(LogTime(-7));
  EXPECT_TRUE(SetLogFile(""));
  EXPECT_FALSE(LogTime(4));

  std::vector<long> t = EventTimes(ReadFile(Path("a.log")), {3, -7});
  ASSERT_EQ(t.size(), 2u) << ReadFile(Path("a.log"));
  EXPECT_GE(t[0], switched);
  EXPECT_LE(t[0], t[1]);
  EXPECT_GE(StateElapsed(ReadFile(Path("state"))), t[1]);
}

TEST_F(TimeLog, SameNameKeepsTheLogAndAReturnEmptiesIt) {
  InitTimeLog(Path("state").c_str());
  ASSERT_TRUE(SetLogFile(Path("a.log").c_str()));
  EXPECT_TRUE(LogTime(1));
  unlink(Path("state").c_str());
  EXPECT_FALSE(SetLogFile(Path("a.log").c_str()));
  EXPECT_FALSE(Exists(Path("state"))) << "state file rewritten";
  EXPECT_TRUE(LogTime(2));

  ASSERT_TRUE(SetLogFile(Path("b.log").c_str()));
  EXPECT_TRUE(Exists(Path("state")));
  EXPECT_TRUE(LogTime(3));
  EXPECT_EQ(EventTimes(ReadFile(Path("a.log")), {1, 2}).size(), 2u);
  ASSERT_TRUE(SetLogFile(Path("a.log").c_str()));  // opened anew: emptied
  EXPECT_TRUE(SetLogFile(""));
  EXPECT_EQ(ReadFile(Path("a.log")), "");
  EXPECT_EQ(EventTimes(ReadFile(Path("b.log")), {3}).size(), 1u);
}

TEST_F(TimeLog, FirstStatePathAndAnEarlyStartTimeAreKept) {
  SetStartTime(100000);
  InitTimeLog(Path("state1").c_str());
  InitTimeLog(Path("state2").c_str());
  ASSERT_TRUE(SetLogFile(Path("a.log").c_str()));
  EXPECT_FALSE(Exists(Path("state2")));
  EXPECT_GE(StateElapsed(ReadFile(Path("state1"))), 100000);
  EXPECT_TRUE(LogTime(1));
  SetStartTime(0);  // may also come later, and moves the zero point at once
  EXPECT_TRUE(LogTime(2));
  SetLogFile("");
  std::vector<long> t = EventTimes(ReadFile(Path("a.log")), {1, 2});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_GE(t[0], 100000);
  EXPECT_LT(t[1], 10000);
}

TEST_F(TimeLog, AStartTimeThatPutsTheBaseAtMinusOneIsStillKept) {
  usleep(300 * 1000);  // so that the clock is well past zero
  for (int attempt = 0; attempt < 100; ++attempt) {
    long now = kel::platform::ClockMillis();
    SetStartTime(int32_t(now + 1));  // base = now - (now + 1) = -1
    if (kel::platform::ClockMillis() == now) break;
  }
  InitTimeLog(Path("state").c_str());
  ASSERT_TRUE(SetLogFile(Path("a.log").c_str()));
  EXPECT_GE(StateElapsed(ReadFile(Path("state"))), 300);
}

TEST_F(TimeLog, FailuresLeaveNoLogOpenAndSkipTheStateFile) {
  // No state path yet: the switch works, no state file is written.
  ASSERT_TRUE(SetLogFile(Path("a.log").c_str()));
  EXPECT_TRUE(LogTime(1));
  // An unopenable log closes the current one and fails.
  EXPECT_FALSE(SetLogFile(Path("missing/b.log").c_str()));
  EXPECT_FALSE(LogTime(2));
  EXPECT_EQ(EventTimes(ReadFile(Path("a.log")), {1}).size(), 1u);
  // The failed name is not remembered: the same name is tried again.
  EXPECT_FALSE(SetLogFile(Path("missing/b.log").c_str()));

  InitTimeLog(Path("missing/state").c_str());  // unopenable state file: skipped silently
  EXPECT_TRUE(SetLogFile(Path("c.log").c_str()));
  EXPECT_TRUE(LogTime(3));
  EXPECT_FALSE(Exists(Path("missing")));
}

TEST_F(TimeLog, NullAndOverlongTextsAreHandled) {
  InitTimeLog(nullptr);  // ignored: a later path still takes effect
  // Texts longer than 199 characters are kept whole.
  std::string longState = Path(std::string(220, 's'));
  std::string longLog = Path(std::string(230, 'l') + "1");
  std::string longLog2 = Path(std::string(230, 'l') + "2");  // differs only past 199 characters
  ASSERT_GT(longLog.size(), 199u);
  InitTimeLog(longState.c_str());
  ASSERT_TRUE(SetLogFile(longLog.c_str()));
  EXPECT_TRUE(LogTime(1));
  EXPECT_FALSE(SetLogFile(nullptr));  // refused; the log stays open
  EXPECT_TRUE(LogTime(2));
  EXPECT_TRUE(SetLogFile(longLog2.c_str()));
  EXPECT_TRUE(LogTime(3));
  EXPECT_TRUE(SetLogFile(""));
  EXPECT_EQ(EventTimes(ReadFile(longLog), {1, 2}).size(), 2u);
  EXPECT_EQ(EventTimes(ReadFile(longLog2), {3}).size(), 1u);
  EXPECT_GE(StateElapsed(ReadFile(longState)), 0);
  EXPECT_TRUE(SetLogFile(""));  // already closed: still a switch, still true
}

}  // namespace
