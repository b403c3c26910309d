// custom_values_test.cpp - the value-name id map and the per-frame value lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "engine/custom_values.h"
#include "fixtures/files.h"
#include "fixtures/name_map.h"
#include "output/channels.h"
#include "output/value_name_map.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/case_paths.h"

using namespace kel;
using namespace kel::test;

namespace {
// The map file's lines, read back into category ids and value ids by name.
struct MapFile {
  explicit MapFile(const std::string& text) : text(text) {}
  // The id of the first line naming name, "?" when none does.
  std::string IdOf(const std::string& name) const {
    for (const kel::test::NameRecord& r : ParseNameMapFile(text).records)
      if (r.name == name) return std::to_string(r.id);
    return "?";
  }
  std::string text;
};
std::string FrameText() {
  std::string path = TempPath("frame");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  WriteCustomValues(f);
  std::fclose(f);
  return ReadFile(path);
}
}  // namespace

TEST(CustomValues, MapFileAndFrameLines) {
  g_started = true;
  KELEngineLogInt("early", 1);  // before the tables exist: ignored
  std::string mapPath = TempPath("map");
  LogIdMapFile(mapPath.c_str());
  std::FILE* open = g_channels.valueNameMap;
  LogIdMapFile(TempPath("second").c_str());  // already open: nothing changes
  EXPECT_EQ(g_channels.valueNameMap, open);

  KELEngineLogFloat("f1", 1.2345f);
  KELEngineLogFloat("f2", -0.0015f);
  KELEngineLogFloat("f3", 0.0004f);
  KELEngineLogBool("b", 2);  // any non-zero byte is true
  KELEngineLogInt("i", -5);
  KELEngineLogMarker("m");
  KELEngineLogMarker("m");
  KELEngineLogVector("v", 1.0f, -0.25f, 0.001f);
  FlushValueNameMap();
  MapFile map(ReadFile(mapPath));
  for (const char* head : {"Marker", "Int", "Bool", "Float", "Vector"}) EXPECT_NE(map.IdOf(head), "?") << head;
  std::string expectedMap = map.IdOf("Marker") + ",Marker\r\n" + map.IdOf("Int") + ",Int\r\n" + map.IdOf("Bool") +
                            ",Bool\r\n" + map.IdOf("Float") + ",Float\r\n" + map.IdOf("Vector") +
                            ",Vector\r\n100001,x\r\n100002,y\r\n100003,z\r\n" + map.IdOf("f1") + ",f1\r\n" +
                            map.IdOf("f2") + ",f2\r\n" + map.IdOf("f3") + ",f3\r\n" + map.IdOf("b") + ",b\r\n" +
                            map.IdOf("i") + ",i\r\n" + map.IdOf("m") + ",m\r\n" + map.IdOf("v") + ",v\r\n";
  EXPECT_EQ(map.text, expectedMap);
  EXPECT_EQ(map.text.find("early"), std::string::npos);

  auto cat = [&](const char* c) { return "1," + map.IdOf(c) + ",0,0\r\n"; };
  auto item = [&](const char* n, const char* v) { return "2," + map.IdOf(n) + ",0," + v + "\r\n"; };
  std::string expected = cat("Marker") + item("m", "2") + cat("Int") + item("i", "-5") + cat("Float") +
                         item("f1", "1234") + item("f2", "-1") + item("f3", "0") + cat("Bool") + item("b", "1") +
                         cat("Vector") + item("v", "0") + "3,100001,0,1000\r\n3,100002,0,-250\r\n3,100003,0,1\r\n";
  EXPECT_EQ(FrameText(), expected);
  // Values logged in one frame are gone from the next; the category lines stay.
  KELEngineLogInt("i", 3);
  EXPECT_EQ(FrameText(), cat("Marker") + cat("Int") + item("i", "3") + cat("Float") + cat("Bool") + cat("Vector"));
}

TEST(CustomValues, NameCapOutOfRangeFloatsAndNullNames) {
  g_started = true;
  LogIdMapFile(nullptr);  // no file: the tables exist, names are not announced
  std::string name200(200, 'n');
  KELEngineLogInt(name200.c_str(), 1);
  KELEngineLogInt((name200 + "x").c_str(), 2);
  KELEngineLogInt(nullptr, 3);
  KELEngineLogFloat("big", 3e9f);
  KELEngineLogFloat("small", -3e9f);
  KELEngineLogFloat("nan", __builtin_nanf(""));
  std::string text = FrameText();
  EXPECT_NE(text.find(",0,1\r\n"), std::string::npos);
  EXPECT_EQ(text.find(",0,2\r\n"), std::string::npos);
  EXPECT_EQ(text.find(",0,3\r\n"), std::string::npos);
  // Floats beyond int32 saturate, NaN is 0 (same text on every platform).
  EXPECT_NE(text.find(",0,2147483647\r\n"), std::string::npos);
  EXPECT_NE(text.find(",0,-2147483648\r\n"), std::string::npos);
  EXPECT_NE(text.find(",0,0\r\n2,"), std::string::npos);
}

TEST(CustomValues, BinaryMapFile) {
  g_started = true;
  MarkStartTime("");
  std::string path = TempPath("binmap");
  LogIdMapFile(path.c_str());
  KELEngineLogBool("ok", true);
  FlushValueNameMap();
  std::string bytes = ReadFile(path);
  // Header, five categories, x y z, then the new name: 2 + 9 * 6 + 26 + 3 + 2 bytes.
  ASSERT_EQ(bytes.size(), 2u + 9 * 6 + (6 + 3 + 4 + 5 + 6) + 3 + 2);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x42\x01", 2));
  EXPECT_EQ(bytes.substr(8, 6), "Marker");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "ok");
  EXPECT_EQ(bytes.substr(bytes.size() - 4, 2), std::string("\x02\x00", 2));
}

// A stop closes the map file and a new start opens one again, often at the same path, which
// replaces the first. The new file gets the header and every name known so far, so the values
// logged under old names still resolve; the same holds after an open that failed.
TEST(CustomValues, ReopenedMapFileNamesEveryKnownValue) {
  g_started = true;
  std::string path = TempPath("reopened"), log = TempPath("log");
  LogIdMapFile((TempPath("no_dir") + "/x").c_str());  // cannot open: the tables exist, nothing is named
  KELEngineLogInt("lost", 1);
  LogIdMapFile(path.c_str());
  KELEngineLogInt("old", 1);
  CloseValueNameMap();
  LogIdMapFile(path.c_str());
  KELEngineLogInt("old", 2);
  KELEngineLogInt("new", 3);
  LogLogFile(log.c_str());
  SetFrameAtEnd(4);
  MapFile map(ReadFile(path));
  std::string tail = "100003,z\r\n" + map.IdOf("lost") + ",lost\r\n" + map.IdOf("old") + ",old\r\n" +
                     map.IdOf("new") + ",new\r\n";
  ASSERT_GT(map.text.size(), tail.size());
  EXPECT_EQ(map.text.substr(map.text.size() - tail.size()), tail);
  EXPECT_EQ(map.text.substr(0, map.IdOf("Marker").size() + 9), map.IdOf("Marker") + ",Marker\r\n");
  EXPECT_EQ(ReadFile(log), "#4\r\n1," + map.IdOf("Int") + ",0,0\r\n2," + map.IdOf("lost") + ",0,1\r\n2," +
                           map.IdOf("new") + ",0,3\r\n2," + map.IdOf("old") + ",0,2\r\n");
}

// Ids are addresses cut to 32 bits; a heap that places blocks of different sizes a multiple of
// 4 GiB apart (as the address sanitizer's does) would give two names one id. Names of every
// length in every category: each id in the map stands for one name.
TEST(CustomValues, EveryIdInTheMapNamesOneValue) {
  g_started = true;
  std::string mapPath = TempPath("unique");
  LogIdMapFile(mapPath.c_str());
  for (int length = 1; length <= 200; ++length)
    for (char c : {'a', 'b', 'c'}) {
      std::string name(size_t(length), c);
      KELEngineLogInt(name.c_str(), 1);
      KELEngineLogFloat(name.c_str(), 1.0f);
      KELEngineLogBool(name.c_str(), 1);
      KELEngineLogMarker(name.c_str());
      KELEngineLogVector(name.c_str(), 1.0f, 2.0f, 3.0f);
    }
  FlushValueNameMap();
  std::map<uint32_t, std::string> nameOf;
  int records = 0;
  for (const kel::test::NameRecord& r : ParseNameMapFile(ReadFile(mapPath)).records) {
    auto [it, fresh] = nameOf.emplace(r.id, r.name);
    EXPECT_TRUE(fresh) << "id " << r.id << " names both " << it->second << " and " << r.name;
    ++records;
  }
  EXPECT_EQ(records, 5 + 3 + 5 * 200 * 3);  // categories, the vector axes, every value
}
