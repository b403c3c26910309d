// failing_writes_test.cpp - a full disk or a failing file never tears a record, and every
// name that did not reach its map is written once space returns.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/name_registry.h"
#include "core/thread_profile.h"
#include "engine/custom_values.h"
#include "fixtures/files.h"
#include "fixtures/name_map.h"
#include "output/channels.h"
#include "output/value_name_map.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/case_paths.h"
#include "tests/support/sampling.h"

using namespace kel;
using namespace kel::test;

namespace {
// Writes past limit bytes fail in every file of this process (SIGXFSZ ignored, so write()
// returns EFBIG): what a full disk does, without root. Lifted again by Lift.
void LimitFileSize(rlim_t limit) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit r;
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
}
void Lift() {
  rlimit r;
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_FSIZE, &r);
}

const char kKey[] = "sEcReT";

// One frame: count new names under the root, each a leaf big enough to be written, and as
// many new custom values.
void Frame(int frame, int count) {
  MonoMethodCallNode* root = &GetThreadProfile(MainThread())->cpuTree.root;
  for (int i = 0; i < count; ++i) {
    std::string name = "Game.Systems.Update_" + std::to_string(frame) + "_" + std::to_string(i);
    MonoMethodCallNode tmpl;
    tmpl.Load(Intern(name.c_str()), true);
    MonoMethodCallNode* n = FindOrCreateChild(root, &tmpl, false);
    n->value = 150 + uint32_t(i);
    n->count = 1;
    KELEngineLogInt(("value_" + name).c_str(), i);
  }
  SetFrameAtEnd(frame);
}

// An id-to-name file read back: every record must be whole, and none written twice. (Two
// names may share an id: ids are addresses cut to 32 bits, and some allocators place blocks
// a multiple of 4 GiB apart.)
std::map<uint32_t, std::string> ReadNameMap(const std::string& bytes, bool binary) {
  kel::test::NameMapFile file = ParseNameMapFile(bytes, binary ? kKey : "");
  EXPECT_EQ(file.binary, binary) << "the file's form";
  EXPECT_EQ(file.torn, std::string::npos) << "torn record or line at byte " << file.torn;
  std::map<uint32_t, std::string> names;
  std::set<std::pair<uint32_t, std::string>> seen;
  for (const kel::test::NameRecord& r : file.records) {
    EXPECT_TRUE(seen.emplace(r.id, r.name).second) << "written twice: " << r.id << "," << r.name;
    names.emplace(r.id, r.name);
  }
  return names;
}

// The named-id list: "%u\r\n" lines, all whole, none twice.
std::set<uint32_t> ReadIdList(const std::string& bytes) {
  std::set<uint32_t> ids;
  static const std::regex line("(\\d+)\r\n");
  size_t covered = 0;
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), line); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(size_t(it->position()), covered) << "torn id line before " << it->position();
    covered = size_t(it->position() + it->length());
    EXPECT_TRUE(ids.insert(uint32_t(std::stoul((*it)[1]))).second) << "listed twice: " << (*it)[1];
  }
  EXPECT_EQ(covered, bytes.size()) << "torn last id line";
  return ids;
}

// Frame blocks of a per-frame file: "#frame" then lines of the given pattern, all whole.
// Returns each frame's lines.
std::map<int, std::vector<std::smatch>> ReadBlocks(const std::string& bytes, const std::string& body,
                                                   std::vector<std::string>* storage) {
  std::map<int, std::vector<std::smatch>> blocks;
  static const std::regex any("([^\r\n]*)\r\n");
  std::regex header("#(\\d+)"), lineRe(body);
  size_t covered = 0;
  int frame = -1;
  storage->reserve(bytes.size() / 4 + 1);
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), any); it != std::sregex_iterator(); ++it) {
    covered = size_t(it->position() + it->length());
    storage->push_back((*it)[1]);
    std::smatch m;
    if (std::regex_match(storage->back(), m, header)) {
      frame = std::stoi(m[1]);
      EXPECT_EQ(blocks.count(frame), 0u) << "frame twice: " << frame;
      blocks[frame];
    } else if (std::regex_match(storage->back(), m, lineRe) && frame >= 0) {
      blocks[frame].push_back(m);
    } else {
      ADD_FAILURE() << "torn or stray line: " << storage->back();
    }
  }
  EXPECT_EQ(covered, bytes.size()) << "torn last line";
  return blocks;
}

struct Capture {
  std::string names, ids, cpu, values, valueNames, time;
};

Capture Paths() {
  return {TempPath("names"), TempPath("ids"), TempPath("cpu"), TempPath("values"), TempPath("value_names"),
          TempPath("time")};
}

void OpenAll(const Capture& c) {
  IdMapFile(c.names.c_str(), c.ids.c_str());
  LogIdMapFile(c.valueNames.c_str());
  LogCpuFile(c.cpu.c_str());
  LogLogFile(c.values.c_str());
  LogTimeFile(c.time.c_str());
}

// After space has returned and the files are closed: every record whole, every frame block
// whole, every id of the tree and value files named, and every frame after the recovery there.
void CheckCapture(const Capture& c, bool binary, int perFrame, int firstWhole, int lastFrame) {
  std::map<uint32_t, std::string> names = ReadNameMap(ReadFile(c.names), binary);
  std::map<uint32_t, std::string> valueNames = ReadNameMap(ReadFile(c.valueNames), binary);
  std::set<uint32_t> listed = ReadIdList(ReadFile(c.ids));
  std::vector<std::string> storage;
  auto cpu = ReadBlocks(ReadFile(c.cpu), "(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)", &storage);
  for (int f = firstWhole; f <= lastFrame; ++f) EXPECT_EQ(cpu.count(f), 1u) << "frame " << f << " missing";
  for (auto& [frame, lines] : cpu) {
    EXPECT_EQ(lines.size(), size_t(perFrame + 1)) << "frame " << frame << " not whole";
    for (auto& m : lines) {
      uint32_t id = uint32_t(std::stoul(m[3]));
      ASSERT_EQ(names.count(id), 1u) << "id " << id << " of frame " << frame << " has no name";
      if (!id) continue;
      EXPECT_EQ(listed.count(id), 1u) << "id " << id << " missing from the named-id list";
      EXPECT_EQ(names[id].rfind("Game.Systems.Update_" + std::to_string(frame) + "_", 0), 0u) << names[id];
    }
  }
  std::vector<std::string> valueStorage;
  auto values = ReadBlocks(ReadFile(c.values), "([123]),(\\d+),0,(-?\\d+)", &valueStorage);
  for (int f = firstWhole; f <= lastFrame; ++f) EXPECT_EQ(values.count(f), 1u) << "values of frame " << f;
  for (auto& [frame, lines] : values)
    for (auto& m : lines) EXPECT_EQ(valueNames.count(uint32_t(std::stoul(m[2]))), 1u) << "value id " << m[2];
  std::vector<std::string> timeStorage;
  static const std::regex timeLine("(\\d+),(\\d*)\\.(\\d+)\r\n");
  std::string time = ReadFile(c.time);
  size_t covered = 0;
  for (auto it = std::sregex_iterator(time.begin(), time.end(), timeLine); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(size_t(it->position()), covered);
    covered = size_t(it->position() + it->length());
  }
  EXPECT_EQ(covered, time.size()) << "torn time line";
}

struct FullDiskCase {
  const char* name;
  bool binary;
  rlim_t limit;  // bytes each file may reach while the disk is "full"
};
const FullDiskCase kFullDiskCases[] = {
    {"TextNothingFits", false, 0},          {"TextMidRecord", false, 5003},
    {"TextAfterManyFrames", false, 30011},  {"KeyedBinaryNothingFits", true, 0},
    {"KeyedBinaryMidRecord", true, 4097},   {"KeyedBinaryAfterManyFrames", true, 30013},
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};
}  // namespace

// Frames 0-19 run against the limit, 20-29 after it is lifted; then MonoStop closes everything.
TEST_P(FullDisk, RecordsStayWholeAndEveryIdIsNamedOnceSpaceReturns) {
  const FullDiskCase& p = GetParam();
  StartSampling();
  if (p.binary) MarkStartTime(kKey);
  Capture c = Paths();
  OpenAll(c);
  LimitFileSize(p.limit);
  const int perFrame = 60;
  for (int f = 0; f < 20; ++f) Frame(f, perFrame);
  Lift();
  for (int f = 20; f < 30; ++f) Frame(f, perFrame);
  MonoStop();
  CheckCapture(c, p.binary, perFrame, 20, 29);
  // The first time line that reached the file names its second, even when earlier ones were lost.
  std::string time = ReadFile(c.time);
  EXPECT_TRUE(std::regex_search(time, std::regex("^\\d+,\\d+\\."))) << time.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDisk, ::testing::ValuesIn(kFullDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Records that never reached a map (here /dev/full, where every write fails) go into the next
// map the channel opens, after its header; the tree files meanwhile stay whole.
class FailingMap : public ::testing::TestWithParam<bool> {};

TEST_P(FailingMap, NamesAFileNeverTookGoToTheNextOne) {
  bool binary = GetParam();
  StartSampling();
  MarkStartTime(binary ? kKey : nullptr);
  Capture c = Paths();
  OpenAll(c);
  IdMapFile("/dev/full", "/dev/full");
  CloseValueNameMap();
  LogIdMapFile("/dev/full");
  for (int f = 0; f < 5; ++f) Frame(f, 40);
  MonoStop();  // the last flush fails too: the records wait for the next file
  OpenAll(c);
  for (int f = 5; f < 8; ++f) Frame(f, 40);
  MonoStop();
  // The new CPU file holds frames 5 to 7, each of its ids named in the new map; the names of
  // the frames /dev/full swallowed are there as well.
  CheckCapture(c, binary, 40, 5, 7);
  std::map<uint32_t, std::string> names = ReadNameMap(ReadFile(c.names), binary);
  for (int f = 0; f < 5; ++f)
    EXPECT_EQ(names.count(uint32_t(Intern(("Game.Systems.Update_" + std::to_string(f) + "_39").c_str()))), 1u) << f;
}

INSTANTIATE_TEST_SUITE_P(Forms, FailingMap, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "KeyedBinary" : "Text"); });
