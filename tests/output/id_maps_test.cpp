// id_maps_test.cpp - the frame id map and the opening of the name map files.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/files.h"
#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/case_paths.h"

using namespace kel;
using namespace kel::test;

namespace {
// Checks the files written by two map exports, first as plain text and then in the binary form
// that follows MarkStartTime. Both depend on global state: g_started gates the frame map, and the
// key in force at opening decides the form. These are the 158 bytes expected of the text form.
const char kFrameIdText[] =
    "0,Root\r\n100,FPS\r\n101,MonoHeap\r\n102,monoHeap.used\r\n103,monoHeap.unused\r\n200,DrawCall\r\n"
    "201,Opaque\r\n202,Transparent\r\n203,Triangles\r\n204,Opaque\r\n205,Transparent\r\n";
}

TEST(FrameIdMap, TextAndBinaryForms) {
  std::string path = TempPath("frames");
  FrameIdMapFile(path.c_str());  // not started
  EXPECT_FALSE(Exists(path));
  g_started = true;
  FrameIdMapFile(path.c_str());
  EXPECT_EQ(ReadFile(path), kFrameIdText);
  EXPECT_EQ(ReadFile(path).size(), 158u);

  MarkStartTime("k");
  FrameIdMapFile(path.c_str());
  std::string bytes = ReadFile(path);
  // A 2-byte header and eleven records with 6 bytes before each name make 68 bytes, leaving 132
  // for names. The text form has 94; qualified names such as the last one account for the
  // difference.
  ASSERT_EQ(bytes.size(), 200u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x42\x01\x00\x00\x00\x00\x04\x00", 8));
  EXPECT_EQ(bytes[8], char('R' ^ 'k'));
  // The record of 205 is the last: id, length 21, "triangles.transparent".
  EXPECT_EQ(bytes.substr(200 - 27, 6), std::string("\xCD\x00\x00\x00\x15\x00", 6));
  FrameIdMapFile(nullptr);
  FrameIdMapFile((TempPath("no_dir") + "/x").c_str());
}

TEST(IdMapFile, OpensClosesAndWritesTheHeaderInForceAtOpening) {
  g_started = true;
  std::string names = TempPath("names"), ids = TempPath("ids");
  IdMapFile(names.c_str(), ids.c_str());
  ASSERT_NE(g_channels.nameMap, nullptr);
  ASSERT_NE(g_channels.namedIdList, nullptr);
  IdMapFile(nullptr, nullptr);
  EXPECT_EQ(g_channels.nameMap, nullptr);
  EXPECT_EQ(g_channels.namedIdList, nullptr);
  // Opened before MarkStartTime, so closing leaves no header behind.
  EXPECT_EQ(ReadFile(names), "");
  MarkStartTime("x");
  IdMapFile(names.c_str(), nullptr);
  IdMapFile(names.c_str(), nullptr);  // reopening starts an empty file again
  EXPECT_EQ(g_channels.namedIdList, nullptr);
  // The channel is still open, so its two header bytes may sit in the stdio buffer until flushed.
  std::fflush(g_channels.nameMap);
  EXPECT_EQ(ReadFile(names), std::string("\x42\x01", 2));
}
