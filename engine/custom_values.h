// custom_values.h - named values the game logs per frame, written at the frame end.
#pragma once
#include <cstdio>

namespace kel {

// Frame write: the category and value lines of every table (markers, integers, floats,
// booleans, vectors), after the frame header; logged values are then cleared.
void WriteCustomValues(std::FILE* file);

}  // namespace kel
