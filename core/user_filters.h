// user_filters.h - the prefix lists that decide which managed methods count as user code.
#pragma once
#include <cstddef>

namespace kel {

enum FilterKind : int {
  kNamespaceInclude = 1,
  kClassInclude = 2,
  kMethodInclude = 3,
  kMethodExclude = 4,
  kNamespaceExclude = 5,
};

// Whether the list of kind (1..5) exists (has had an entry), and how many entries it has.
// Allocating threads may read the lists while the wrapper adds filters.
bool HasFilterList(int kind);
size_t FilterCount(int kind);

// Appends a copy of text to the list of kind (1..5); other kinds and null text are ignored.
void AddFilterEntry(int kind, const char* text);
// Whether text begins with any entry of the list of kind (false when the list is missing).
bool MatchesFilter(int kind, const char* text);

}  // namespace kel
