// game_names.h - the sample names the core benchmarks push: many distinct, game-like names.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// "Game.Systems.ComponentNNNNN.<method>", n of them.
inline std::vector<std::string> GameNames(size_t n, const char* method = "Update") {
  std::vector<std::string> names(n);
  char text[64];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "Game.Systems.Component%05zu.%s", i, method);
    names[i] = text;
  }
  return names;
}
