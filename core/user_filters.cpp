// user_filters.cpp - the prefix lists that decide which managed methods count as user code.
#include "core/user_filters.h"

#include <cstring>

namespace kel {

std::vector<std::string>* g_filterLists[6] = {};

void AddFilterEntry(int kind, const char* text) {
  if (!text || kind < kNamespaceInclude || kind > kNamespaceExclude) return;
  if (!g_filterLists[kind]) g_filterLists[kind] = new std::vector<std::string>;
  g_filterLists[kind]->emplace_back(text);
}

bool MatchesFilter(int kind, const char* text) {
  if (!text || kind < kNamespaceInclude || kind > kNamespaceExclude || !g_filterLists[kind]) return false;
  for (const std::string& entry : *g_filterLists[kind])
    if (std::strncmp(text, entry.c_str(), entry.size()) == 0) return true;
  return false;
}

}  // namespace kel
