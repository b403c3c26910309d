// kel_library.h - loads the built libkel.so by path and looks its exports up by name, as a game does.
#pragma once
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class KelLibrary {
 public:
  // path: the built library; KEL_LIBRARY overrides it.
  explicit KelLibrary(const char* path) {
    const char* env = std::getenv("KEL_LIBRARY");
    std::string p = env && *env ? env : path;
    handle_ = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      std::fprintf(stderr, "cannot load %s: %s\n", p.c_str(), dlerror());
      std::exit(2);
    }
  }
  // The export name, cast to the function type F; exits when it is missing.
  template <typename F> F Get(const char* name) const {
    void* sym = dlsym(handle_, name);
    if (!sym) {
      std::fprintf(stderr, "missing export %s\n", name);
      std::exit(2);
    }
    return reinterpret_cast<F>(sym);
  }

 private:
  void* handle_ = nullptr;
};

#include <unistd.h>

#include <fstream>

// A copy of the library at a path of its own: loaded beside the original it is a second,
// independent kel (its own trees and settings), for comparing two shapes in one process.
inline std::string LibraryCopy(const char* path, const char* tag) {
  const char* env = std::getenv("KEL_LIBRARY");
  std::string from = env && *env ? env : path;
  std::string to = "/tmp/kel-bench-" + std::to_string(getpid()) + "-" + tag + ".so";
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return to;
}

#include <sys/wait.h>
#include <unistd.h>

// Runs fn in a child process and waits for it: each Lua runtime gets a process of its own,
// since kel binds the first runtime it is given for the life of the process.
template <typename Fn> void RunInChild(Fn fn) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}
