// child_number.h - a benchmark run again as a child process, and the first number it prints.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

// This program's own path, to run it again as a child.
inline std::string SelfPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, size_t(n)) : std::string();
}

// The first number a command prints, or -1. A command that dies or prints no number is run
// again, up to three times: the runtime's own profiler in a baseline crashes now and then, and
// one lost run must not enter a median as -1. Commands run in this program's build folder, so
// that a runtime's crash files land there and not where the benchmark was started.
inline double ChildNumber(const std::string& command) {
  const std::string self = SelfPath();
  const std::string cmd = "cd '" + self.substr(0, self.rfind('/')) + "' && " + command + " 2>/dev/null";
  for (int attempt = 0; attempt < 3; ++attempt) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char word[64];
    double value = -1;
    bool found = false;
    while (!found && std::fscanf(p, "%63s", word) == 1) found = std::sscanf(word, "%lf", &value) == 1;
    while (std::fgetc(p) != EOF) {
    }
    const int status = pclose(p);
    if (found && WIFEXITED(status) && WEXITSTATUS(status) == 0) return value;
  }
  return -1;
}
