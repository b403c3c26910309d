// name_map.h - reads an id-to-name file back: "id,name" CR LF lines, or string records.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace kel::test {

using NameMap = std::map<uint32_t, std::string>;

struct NameRecord {
  uint32_t id = 0;
  std::string name;
};

// The file's entries in order. Binary files open with 0x42 0x01, then records of int32 id,
// uint16 length and that many bytes XOR-ed with key, the key restarting at each record.
// Text lines without a comma are passed over. torn is the offset of the first torn record
// or malformed line, or npos when every entry is whole.
struct NameMapFile {
  bool binary = false;
  std::vector<NameRecord> records;
  size_t torn = std::string::npos;
};

inline NameMapFile ParseNameMapFile(const std::string& bytes, const std::string& key = "") {
  NameMapFile file;
  if (bytes.compare(0, 2, "\x42\x01") == 0) {
    file.binary = true;
    for (size_t at = 2; at < bytes.size();) {
      size_t length = at + 6 <= bytes.size() ? uint8_t(bytes[at + 4]) | size_t(uint8_t(bytes[at + 5])) << 8 : 0;
      if (at + 6 > bytes.size() || at + 6 + length > bytes.size()) {
        file.torn = at;
        break;
      }
      NameRecord r;
      for (int i = 3; i >= 0; --i) r.id = r.id << 8 | uint8_t(bytes[at + i]);
      r.name = bytes.substr(at + 6, length);
      if (!key.empty())
        for (size_t i = 0; i < r.name.size(); ++i) r.name[i] = char(r.name[i] ^ key[i % key.size()]);
      file.records.push_back(r);
      at += 6 + length;
    }
    return file;
  }
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    size_t comma = bytes.find(',', at), digits = at;
    while (digits < end && bytes[digits] >= '0' && bytes[digits] <= '9') ++digits;
    bool whole = end < bytes.size() && digits > at && digits == comma && bytes.find('\r', at) == end &&
                 bytes.find('\n', at) == end + 1;
    if (!whole && file.torn == std::string::npos) file.torn = at;
    if (comma < end)
      file.records.push_back({uint32_t(std::strtoul(bytes.c_str() + at, nullptr, 10)),
                              bytes.substr(comma + 1, end - comma - 1)});
    at = end + 2;
  }
  return file;
}

// id -> name; a later entry for an id replaces an earlier one.
inline NameMap ReadNameMap(const std::string& path, const std::string& key = "") {
  NameMap names;
  for (const NameRecord& r : ParseNameMapFile(ReadFile(path), key).records) names[r.id] = r.name;
  return names;
}

}  // namespace kel::test
