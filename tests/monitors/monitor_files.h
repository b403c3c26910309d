// monitor_files.h - a scratch folder per test case and whole-file reads.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Gives each test a fresh folder under gtest's temp directory and deletes it with its contents
// afterwards; Path works only after SetUp has filled dir_.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "kel_monitors_XXXXXX";
    // mkdtemp replaces the X's in place, so templ then holds the real folder name.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + name; }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  static std::string Read(const std::string& path) {
    std::string bytes;
    // A file that can't be opened reads as empty; Exists tells the two apart.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      std::fclose(f);
    }
    return bytes;
  }

  std::string dir_;
};
