// user_filters.h - the prefix lists that decide which managed methods count as user code.
#pragma once
#include <string>
#include <vector>

namespace kel {

enum FilterKind : int {
  kNamespaceInclude = 1,
  kClassInclude = 2,
  kMethodInclude = 3,
  kMethodExclude = 4,
  kNamespaceExclude = 5,
};

using FilterList = std::vector<std::string>;

// The list of kind (1..5), null until its first entry. Lists are published whole and never
// changed afterwards (an addition publishes a new copy), so allocating threads may read them
// while the wrapper adds filters.
const FilterList* FilterListOf(int kind);

// Appends a copy of text to the list of kind (1..5); other kinds and null text are ignored.
void AddFilterEntry(int kind, const char* text);
// Whether text begins with any entry of the list of kind (false when the list is missing).
bool MatchesFilter(int kind, const char* text);

}  // namespace kel
