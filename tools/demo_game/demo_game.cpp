// demo_game.cpp - the demo: plays the game in a child process, then reports what kel wrote
// with the capture reader (reader/, run as "python3 -m kelcap report").
// Usage: kel_demo_game LIBKEL OUTPUT-DIR [--frames N] [--fps N] [--key TEXT] [--cpu-mode N]
//                      [--lua LIBLUA] [--allocations] [--no-methods] [--no-report]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "game_session.h"

namespace fs = std::filesystem;

namespace {

// The files the game asks kel for; a rerun removes them first so that nothing stale is reported.
const char* const kOutputFiles[] = {
    "names.txt",  "named_ids.txt", "frame_ids.txt", "value_names.txt", "cpu.txt",        "gc.txt",
    "fps.txt",    "memory.txt",    "time.txt",      "values.txt",      "hardware_header.txt", "hardware.txt",
    "time_state.txt", "events.txt", "lua_map.txt",  "lua_dump.lo",     "lua_dump.lk",
    "call_tree.txt", "object_map.txt", "sample_names.txt"};

void Usage() {
  std::fprintf(stderr,
               "usage: kel_demo_game LIBKEL OUTPUT-DIR [--frames N] [--fps N] [--key TEXT] [--cpu-mode N]\n"
               "                     [--lua LIBLUA] [--allocations] [--no-methods] [--no-report]\n");
}

bool Parse(int argc, char** argv, demo::Options& options) {
  if (argc < 3) return false;
  options.kelPath = fs::absolute(argv[1]).string();
  options.outputDir = fs::absolute(argv[2]).string();
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--no-report") {
      options.report = false;
      continue;
    }
    if (arg == "--no-methods") {
      options.methods = false;
      continue;
    }
    if (arg == "--allocations") {
      options.allocations = true;
      continue;
    }
    if (!value) return false;
    ++i;
    if (arg == "--frames") options.frames = std::atoi(value);
    else if (arg == "--fps") options.fps = std::atoi(value);
    else if (arg == "--key") options.key = value;
    else if (arg == "--cpu-mode") options.cpuMode = std::atoi(value);
    else if (arg == "--lua") options.luaPath = value;
    else return false;
  }
  return options.frames > 0;
}

std::string ExecutableDir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

// Runs argv to its end; returns its exit code, or 128 + signal.
int Run(std::vector<std::string> args) {
  pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    setenv("PYTHONPATH", KEL_READER_DIR, 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "demo: cannot run %s\n", argv[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  demo::Options options;
  if (!Parse(argc, argv, options)) {
    Usage();
    return 2;
  }
  options.dataDir = ExecutableDir();
  std::error_code error;
  fs::create_directories(options.outputDir, error);
  for (const char* name : kOutputFiles) fs::remove(fs::path(options.outputDir) / name, error);

  // The game runs in a child so that the report still shows what was written if it dies.
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    int code = demo::RunGame(options);
    std::fflush(nullptr);  // every stream, kel's files included: _exit skips the runtime's teardown
    _exit(code);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {}
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFSIGNALED(status)) std::printf("demo: the game died with signal %d\n", WTERMSIG(status));
  else if (code != 0) std::printf("demo: the game exited with code %d\n", code);
  if (!options.report) return code;

  std::vector<std::string> report = {"python3", "-m", "kelcap", "report", options.outputDir};
  if (!options.key.empty()) report.insert(report.end(), {"--key", options.key});
  std::fflush(stdout);
  int reportCode = Run(report);
  return code != 0 ? code : reportCode;
}
