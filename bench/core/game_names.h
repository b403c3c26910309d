// game_names.h - the sample names the core benchmarks push: many distinct, game-like names.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// "Game.Systems.ComponentNNNNN.Update", n of them.
inline std::vector<std::string> GameNames(size_t n) {
  std::vector<std::string> names(n);
  char text[64];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "Game.Systems.Component%05zu.Update", i);
    names[i] = text;
  }
  return names;
}
