// hardware_monitor_test.cpp - header and sample files, flush schedule, bad input.
#include <cstring>

#include "fixtures/files.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "tests/support/case_paths.h"

namespace {

// Drives HardwareInit, HardwareCheckAndWrite and HardwareStop on files in a scratch folder and
// compares the bytes they leave. Init writes the header at once and opens the sample file, a check
// adds a "#frame" line with optional memory lines, and stop brings the buffered rest to disk. The
// last flush frame outlives a run, so the expected flushes depend on earlier calls in the process
// and assume a start value of -1. The text below is the plain header; the binary header test also
// takes its expected records from it.
const char kTextHeader[] =
    "0,Root,Root,,,,,,,,,\n1,Network,Network,,,,,,,,,\n2,Memory,Memory,,,,,,,,,\n"
    "3,Battery,Battery,,,,,,,,,\n4,Temperature,Temperature,,,,,,,,,\n"
    "5,network.in,network.in,,,,,,,,,\n6,network.out,network.out,,,,,,,,,\n"
    "7,workingSet,workingSet,,,,,,,,,\n8,batterylevel,batterylevel,,,,,,,,,\n"
    "9,temperature,temperature,,,,,,,,,\n";

using namespace kel::test;
using HardwareMonitor = ScratchDir;

TEST_F(HardwareMonitor, WritesHeaderAndOneBlockPerFrame) {
  HardwareInit(Path("h").c_str(), Path("s").c_str(), 1000);
  EXPECT_EQ(ReadFile(Path("h")), kTextHeader);
  // Only the bit with value 2 asks for the memory lines.
  const int flags[] = {0, 1, 2, 3, ~2, -1};
  // Frames 2, 3 and 5 have the bit set; ~2 has every other bit, so frame 4 must stay a bare "#4".
  for (int frame = 0; frame < 6; ++frame) HardwareCheckAndWrite(frame, flags[frame]);
  HardwareStop();

  std::string s = ReadFile(Path("s"));
  double kib[3] = {-1, -1, -1};
  int used = 0;
  ASSERT_EQ(std::sscanf(s.c_str(),
                        "#0\n#1\n#2\n1,2,0\n2,7,0,%lf\n#3\n1,2,0\n2,7,0,%lf\n#4\n#5\n1,2,0\n"
                        "2,7,0,%lf\n%n",
                        &kib[0], &kib[1], &kib[2], &used), 3) << s;
  // %n is stored only once the whole format has matched, so equality here also rules out extra
  // text at the end.
  EXPECT_EQ(used, int(s.size())) << s;
  // Working set in KiB with two decimals, close to what the process reports now.
  double now = double(kel::platform::WorkingSetBytes()) / 1024;
  for (double k : kib) {
    EXPECT_GT(k, 0);
    EXPECT_NEAR(k, now, now * 0.5);
  }
  size_t at = s.find("2,7,0,");
  EXPECT_EQ(s[s.find('\n', at) - 3], '.') << "two decimals";
}

TEST_F(HardwareMonitor, FlushesOncePerIntervalAndKeepsTheLastFlushFrameAcrossRuns) {
  const std::string s = Path("s");
  HardwareInit(Path("h").c_str(), s.c_str(), 1000);
  // Sparse frames keep the buffered lines far below the stream buffer's size.
  HardwareCheckAndWrite(0, 0);
  HardwareCheckAndWrite(999, 0);
  // 999 - (-1) is exactly 1000, and a flush needs a difference above the interval.
  EXPECT_EQ(ReadFile(s), "");
  HardwareCheckAndWrite(1000, 0);  // 1000 - (-1) > 1000
  EXPECT_EQ(ReadFile(s), "#0\n#999\n#1000\n");
  HardwareCheckAndWrite(2000, 0);
  EXPECT_EQ(ReadFile(s), "#0\n#999\n#1000\n");
  HardwareCheckAndWrite(2001, 0);
  EXPECT_EQ(ReadFile(s), "#0\n#999\n#1000\n#2000\n#2001\n");
  HardwareStop();

  // A new run starts fresh files, but the last flush frame (2001) still counts.
  HardwareInit(Path("h2").c_str(), s.c_str(), 10);
  EXPECT_EQ(ReadFile(Path("h2")), kTextHeader);
  EXPECT_EQ(ReadFile(s), "");
  // 2011 - 2001 equals the interval of 10, so the line stays buffered until frame 2012 makes it
  // 11.
  HardwareCheckAndWrite(2011, 0);
  EXPECT_EQ(ReadFile(s), "");
  HardwareCheckAndWrite(2012, 0);
  EXPECT_EQ(ReadFile(s), "#2011\n#2012\n");
  HardwareStop();
}

TEST_F(HardwareMonitor, FrameNumbersThatWrapDoNotOverflow) {
  HardwareInit(nullptr, Path("s").c_str(), 1000);
  HardwareCheckAndWrite(INT32_MAX, 0);  // INT32_MAX - (-1) wraps to a negative difference
  EXPECT_EQ(ReadFile(Path("s")), "");
  HardwareCheckAndWrite(INT32_MIN, 0);  // INT32_MIN - (-1) is negative too
  EXPECT_EQ(ReadFile(Path("s")), "");
  // Neither difference exceeded 1000, so both lines reach the file only through the stop.
  HardwareStop();
  EXPECT_EQ(ReadFile(Path("s")), "#2147483647\n#-2147483648\n");
}

TEST_F(HardwareMonitor, BinaryHeaderHoldsScrambledRecords) {
  const char key[] = "k3y";
  // The key has to be set before HardwareInit, which writes the header, here as binary records
  // instead of text.
  MarkStartTime(key);
  HardwareInit(Path("h").c_str(), Path("s").c_str(), 1000);
  HardwareStop();
  std::string h = ReadFile(Path("h"));
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h.substr(0, 2), std::string("\x42\x01", 2));

  const char* lines = kTextHeader;
  size_t at = 2;
  for (int id = 0; id < 10; ++id) {
    const char* comma = std::strchr(lines, ',');
    const char* end = std::strchr(lines, '\n');
    std::string text(comma + 1, end);
    lines = end + 1;
    ASSERT_LE(at + 6, h.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(h.data() + at);
    // A record is a four-byte id and a two-byte text length, both low byte first, then the text:
    // six bytes before the text.
    EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24, id);
    size_t length = p[4] | p[5] << 8;
    ASSERT_EQ(length, text.size());
    if (id == 0) {
      EXPECT_EQ(length, 18u);
    }
    std::string plain = h.substr(at + 6, length);
    // The key position restarts at 0 for each record, and i % 3 leaves out the key's terminating
    // zero.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= key[i % 3];
    EXPECT_EQ(plain, text);
    at += 6 + length;
  }
  EXPECT_EQ(at, h.size());
}

TEST_F(HardwareMonitor, BadPathsAndCallsOutOfOrderAreHarmless) {
  HardwareCheckAndWrite(0, 2);
  HardwareStop();
  HardwareStop();
  HardwareInit(nullptr, nullptr, 1000);
  HardwareCheckAndWrite(1, 2);
  HardwareInit("", "", 1000);
  HardwareCheckAndWrite(2, 2);

  // An unopenable header still opens the sample file, and the other way round.
  HardwareInit(Path("missing/h").c_str(), Path("s").c_str(), 1000);
  HardwareCheckAndWrite(3, 0);
  HardwareStop();
  EXPECT_EQ(ReadFile(Path("s")), "#3\n");
  HardwareInit(Path("h").c_str(), Path("missing/s").c_str(), 1000);
  EXPECT_EQ(ReadFile(Path("h")), kTextHeader);
  HardwareCheckAndWrite(4, 2);
  HardwareStop();
  EXPECT_FALSE(Exists(Path("missing")));
}

TEST_F(HardwareMonitor, InitWhileOpenFinishesThePreviousFile) {
  HardwareInit(Path("h").c_str(), Path("s1").c_str(), 1000);
  HardwareCheckAndWrite(7, 0);
  HardwareInit(Path("h").c_str(), Path("s2").c_str(), 1000);
  // Frame 7 was too early for a scheduled flush (7 - (-1) = 8), so the second init must have
  // written it out.
  EXPECT_EQ(ReadFile(Path("s1")), "#7\n");
  HardwareCheckAndWrite(8, 0);
  HardwareStop();
  EXPECT_EQ(ReadFile(Path("s1")), "#7\n");
  EXPECT_EQ(ReadFile(Path("s2")), "#8\n");
}

}  // namespace
