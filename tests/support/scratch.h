// scratch.h - scratch folders and paths under the test tree's own folder.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kel::test {

// The folder the test runner names in TEST_TMPDIR, else the system's temporary folder;
// ends in '/'. Two build trees never share the first, so their runs never meet.
inline std::string ScratchRoot() {
  const char* dir = std::getenv("TEST_TMPDIR");
  std::string root = dir && *dir ? dir : std::filesystem::temp_directory_path().string();
  if (root.back() != '/') root += '/';
  return root;
}

// A fresh folder under the scratch root, without a trailing '/', or "" when none can be
// made; it stays after the test.
inline std::string TempDir() {
  std::string pattern = ScratchRoot() + "kel_XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A fresh folder, removed with everything in it when the object goes; path ends in '/'.
struct ScratchFolder {
  std::string path = TempDir() + "/";
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    if (path != "/") std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace kel::test
