// channels_test.cpp - string records, the output key and the per-frame channel exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/files.h"
#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/case_paths.h"

using namespace kel;
using namespace kel::test;

namespace {
// Writes string records and channel files to temporary paths and compares the bytes read back. A
// binary record is a four-byte id, low byte first, a two-byte length and the text, XORed with a
// repeating key when one is set. MarkStartTime changes the key for later writes, so each case sets
// the form it needs before writing. The channel exports act only while g_started is true, and the
// channel case toggles it to show both sides.
std::string Record(int32_t id, const std::string& text) {
  std::string path = TempPath("record");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  WriteStringRecord(id, text.c_str(), f);
  std::fclose(f);
  return ReadFile(path);
}
// Builds the string byte by byte, so zero bytes in a header are kept where a C string would end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}
}  // namespace

TEST(StringRecord, LayoutKeysAndLengthWrap) {
  EXPECT_EQ(Record(7, "abc"), Bytes({7, 0, 0, 0, 3, 0, 'a', 'b', 'c'}));
  EXPECT_EQ(Record(-2, ""), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0}));
  // The length field holds 16 bits, and the text is cut to the wrapped length too: 65536 becomes 0
  // with no text, 65537 becomes 1 with a single q.
  std::string big(65537, 'q');
  EXPECT_EQ(Record(1, big.substr(0, 65536)), Bytes({1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Record(1, big), Bytes({1, 0, 0, 0, 1, 0, 'q'}));

  MarkStartTime("\x01");
  EXPECT_TRUE(binaryOutput);
  EXPECT_EQ(Record(7, "abc"), Bytes({7, 0, 0, 0, 3, 0, 'a' ^ 1, 'b' ^ 1, 'c' ^ 1}));
  MarkStartTime("KEY");
  std::string text = "abcdefg";
  std::string expected = Bytes({7, 0, 0, 0, 7, 0});
  // The key starts over with each record's text and leaves the six header bytes plain. Here 'a'
  // meets 'K' and 'd', at index 3, meets 'K' again.
  for (size_t i = 0; i < text.size(); ++i) expected += char(text[i] ^ "KEY"[i % 3]);
  EXPECT_EQ(Record(7, text), expected);
  // A long text crosses the writer's chunks without losing the key's position.
  std::string longText(1000, 'z');
  std::string longRecord = Record(3, longText);
  ASSERT_EQ(longRecord.size(), 1006u);
  for (size_t i = 0; i < longText.size(); ++i) ASSERT_EQ(longRecord[6 + i], char('z' ^ "KEY"[i % 3])) << i;

  MarkStartTime("");
  EXPECT_TRUE(binaryOutput);
  EXPECT_EQ(Record(7, "abc"), Bytes({7, 0, 0, 0, 3, 0, 'a', 'b', 'c'}));
  MarkStartTime(nullptr);
  EXPECT_FALSE(binaryOutput);
  EXPECT_EQ(outputKey, nullptr);
}

TEST(StringRecord, PrefixedRecordKeysAcrossBothParts) {
  MarkStartTime("ab");
  std::string path = TempPath("prefixed");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Prefix and name count as one text of 9 + 3 = 12 bytes. The key does not restart between them:
  // 'R' at index 9 meets 'b', since 9 % 2 is 1.
  WriteStringRecord2(9, "[Thread] ", "Run", f);
  // A null text still gives a whole record, with length 0.
  WriteStringRecord(9, nullptr, f);
  std::fclose(f);
  std::string plain = "[Thread] Run";
  std::string expected = Bytes({9, 0, 0, 0, 12, 0});
  for (size_t i = 0; i < plain.size(); ++i) expected += char(plain[i] ^ "ab"[i % 2]);
  expected += Bytes({9, 0, 0, 0, 0, 0});
  EXPECT_EQ(ReadFile(path), expected);
}

TEST(Channels, OpenEmptyReopenAndSwitchOff) {
  std::string path = TempPath("cpu");
  LogCpuFile(path.c_str());  // not started: nothing
  EXPECT_EQ(g_channels.cpu, nullptr);
  EXPECT_FALSE(Exists(path));
  g_started = true;
  LogCpuFile(path.c_str());
  ASSERT_NE(g_channels.cpu, nullptr);
  std::fputs("old", g_channels.cpu);
  LogCpuFile(path.c_str());  // a new open empties the file
  std::fputs("new", g_channels.cpu);
  std::fflush(g_channels.cpu);
  EXPECT_EQ(ReadFile(path), "new");
  LogCpuFile("");
  EXPECT_EQ(g_channels.cpu, nullptr);
  // Reopened so that the null checked next comes from the following call and not from the earlier
  // close.
  LogCpuFile(path.c_str());
  LogCpuFile(nullptr);
  EXPECT_EQ(g_channels.cpu, nullptr);
  LogCpuFile((TempPath("no_such_dir") + "/x").c_str());
  EXPECT_EQ(g_channels.cpu, nullptr);

  g_started = false;
  LogFpsFile(path.c_str());
  g_started = true;
  LogFpsFile(path.c_str());
  g_started = false;
  LogFpsFile("");  // before the start nothing closes either
  EXPECT_NE(g_channels.fps, nullptr);
  g_started = true;
  // The two arrays are matched by index, so a channel added to one needs its export at the same
  // place in the other, and the loops' bound of 7 raised.
  std::FILE** channels[] = {&g_channels.fps, &g_channels.graphics, &g_channels.memory, &g_channels.time,
                            &g_channels.gc, &g_channels.log, &g_channels.cpu};
  void (*opens[])(const char*) = {LogFpsFile, LogGraphicsFile, LogMemoryFile, LogTimeFile,
                                  LogGcFile, LogLogFile, LogCpuFile};
  for (int i = 0; i < 7; ++i) {
    opens[i]((path + std::to_string(i)).c_str());
    EXPECT_NE(*channels[i], nullptr) << i;
  }
  for (int i = 0; i < 7; ++i) opens[i]("");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(*channels[i], nullptr) << i;
}

// Queued name entries are the bytes of the string record or of the text line, whatever the
// key's length against the text's (the scrambling runs in blocks of whole keys).
TEST(StringRecord, QueuedNameEntriesMatchTheRecordAndTheLine) {
  std::string path = TempPath("queued");
  const std::string longKey(300, 'K'), longText(1000, 't');
  // Keys of 1, 3, 31 and 300 bytes meet prefixed texts of 12 and 1009 bytes, so the key is both
  // shorter and longer than the text.
  for (const char* key : {"k", "KEY", "0123456789abcdefghijklmnopqrstu", longKey.c_str()}) {
    for (const std::string& text : {std::string("Run"), longText}) {
      MarkStartTime(key);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      WriteStringRecord2(9, "[Thread] ", text.c_str(), f);
      std::fclose(f);
      // Read before the queued file opens, because "wb" on the same path empties it.
      std::string expected = ReadFile(path);
      ChannelFile queued(true);
      ASSERT_TRUE(queued.Open(path.c_str(), "wb"));
      QueueNameEntry(queued, 9, "[Thread] ", text.c_str());
      queued.Close();
      EXPECT_EQ(ReadFile(path), expected) << std::strlen(key) << " " << text.size();
    }
  }
  MarkStartTime(nullptr);
  ChannelFile queued(true);
  ASSERT_TRUE(queued.Open(path.c_str(), "wb"));
  // This id is above the signed 32-bit range, so it shows that the line prints ids unsigned; as
  // signed it would read -294967296.
  QueueNameEntry(queued, 4000000000u, "", "Game:Update");
  QueueIdLine(queued, 7);
  queued.Close();
  EXPECT_EQ(ReadFile(path), "4000000000,Game:Update\r\n7\r\n");
}
