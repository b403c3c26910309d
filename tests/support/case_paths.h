// case_paths.h - paths named after the running test case, and a fixture with a folder of its own.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fixtures/scratch.h"

namespace kel::test {

// A path named after the running test case under the scratch root; whatever an earlier
// run left there is removed.
inline std::string TempPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file = "kel_";
  file += info ? std::string(info->test_suite_name()) + "_" + info->name() : std::to_string(getpid());
  file += "_" + name;
  for (char& c : file)
    if (c == '/') c = '_';  // parameterised cases have slashes in their names
  std::string path = ScratchRoot() + file;
  std::remove(path.c_str());
  return path;
}

// A fixture whose every case has a fresh folder of its own.
class ScratchDir : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.path + name; }

 private:
  ScratchFolder folder_;
};

}  // namespace kel::test
