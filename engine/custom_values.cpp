// custom_values.cpp - named values the game logs per frame and the value-name id map file.
#include "engine/custom_values.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "output/channels.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

namespace {
constexpr size_t kMaxValueName = 200;

// value * 1000 in single precision, truncated toward zero; values beyond int32 saturate
// and NaN gives 0, so every platform writes the same text.
int32_t Milli(float v) {
  volatile float scaled = v * 1000.0f;  // rounded to single precision on x87 too
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483648.0f) return INT32_MAX;
  if (scaled <= -2147483648.0f) return INT32_MIN;
  return int32_t(scaled);
}

struct ValueInfo {
  virtual ~ValueInfo() = default;
  virtual uint32_t OutputValue(uint32_t component) const = 0;
  virtual void Reset() = 0;
  uint8_t changed = 0;
};
struct IntInfo : ValueInfo {
  uint32_t OutputValue(uint32_t) const override { return uint32_t(value); }
  void Reset() override { value = 0; }
  int32_t value = 0;
};
struct FloatInfo : ValueInfo {
  uint32_t OutputValue(uint32_t) const override { return uint32_t(Milli(value)); }
  void Reset() override { value = 0.0f; }
  float value = 0.0f;
};
struct BoolInfo : ValueInfo {
  uint32_t OutputValue(uint32_t) const override { return value ? 1 : 0; }
  void Reset() override { value = 0; }
  uint8_t value = 0;
};
struct VectorInfo : ValueInfo {
  uint32_t OutputValue(uint32_t c) const override { return c < 3 ? uint32_t(Milli(xyz[c])) : 0; }
  void Reset() override { xyz[0] = xyz[1] = xyz[2] = 0.0f; }
  float xyz[3] = {0.0f, 0.0f, 0.0f};
};

// Name text -> record, in strcmp order; the key views the stored copy of the name, whose
// address is the value's id.
using ValueTable = std::map<std::string_view, ValueInfo*>;

enum Category { kMarker, kInt, kBool, kFloat, kVector, kCategories };
const char* const kCategoryNames[kCategories] = {"Marker", "Int", "Bool", "Float", "Vector"};
ValueTable* g_tables[kCategories] = {};

uint32_t LowBits(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Ids are addresses cut to 32 bits, and two allocations far apart in a large heap can share
// those bits. An object whose id is taken is kept aside (never freed) and another one made,
// so each id in the value-name map stands for one name.
std::unordered_set<uint32_t>& g_usedIds = *new std::unordered_set<uint32_t>;
std::vector<const void*>& g_keptAside = *new std::vector<const void*>;

template <typename Make> auto WithFreshId(Make make) {
  for (;;) {
    auto* object = make();
    if (g_usedIds.insert(LowBits(object)).second) return object;
    g_keptAside.push_back(object);  // holding it keeps the next one off its address
  }
}

const char* StoreName(std::string_view text) {
  return WithFreshId([text] {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
  });
}

ValueInfo* MakeRecord(int category) {
  switch (category) {
    case kMarker:
    case kInt: return new IntInfo;
    case kBool: return new BoolInfo;
    case kFloat: return new FloatInfo;
    default: return new VectorInfo;
  }
}

// The record of name in a category, made and announced on first use; null when ignored.
template <typename Info> Info* FindValue(int category, const char* name) {
  ValueTable* table = g_tables[category];
  if (!table || !name) return nullptr;
  size_t length = std::strlen(name);
  if (length > kMaxValueName) return nullptr;
  std::string_view key(name, length);
  auto found = table->find(key);
  if (found != table->end()) return static_cast<Info*>(found->second);
  const char* stored = StoreName(key);
  auto inserted = table->emplace(std::string_view(stored, length), MakeRecord(category)).first;
  if (g_channels.valueNameMap) QueueNameEntry(g_valueNameMapFile, LowBits(stored), "", stored);
  return static_cast<Info*>(inserted->second);
}

// Every name known so far, announced again in a new value-name map: a name the earlier file
// held, or never received, is then named in this one too.
void AnnounceKnownNames() {
  for (ValueTable* table : g_tables)
    for (auto& entry : *table) QueueNameEntry(g_valueNameMapFile, LowBits(entry.first.data()), "", entry.first.data());
}

void WriteTable(int category, std::FILE* file, bool vector) {
  ValueTable* table = g_tables[category];
  if (!table || table->empty()) return;
  std::fprintf(file, "1,%u,0,0\r\n", LowBits(table));
  for (auto& entry : *table) {
    ValueInfo* info = entry.second;
    if (!info->changed) continue;
    uint32_t id = LowBits(entry.first.data());
    if (vector) {
      std::fprintf(file, "2,%u,0,0\r\n3,100001,0,%d\r\n3,100002,0,%d\r\n3,100003,0,%d\r\n", id,
                   int32_t(info->OutputValue(0)), int32_t(info->OutputValue(1)), int32_t(info->OutputValue(2)));
    } else {
      std::fprintf(file, "2,%u,0,%d\r\n", id, int32_t(info->OutputValue(0)));
    }
    info->Reset();
    info->changed = 0;
  }
}
}  // namespace

// Made on first use and never destroyed, so a thread still logging while the process exits
// finds it.
platform::NamedLock& ValuesLock() {
  static platform::NamedLock* lock = new platform::NamedLock("values");
  return *lock;
}

void WriteCustomValues(std::FILE* file) {
  if (!file) return;
  platform::LockGuard guard(ValuesLock());
  WriteTable(kMarker, file, false);
  WriteTable(kInt, file, false);
  WriteTable(kFloat, file, false);
  WriteTable(kBool, file, false);
  WriteTable(kVector, file, true);
}

void FlushValueNameMap() {
  platform::LockGuard guard(ValuesLock());
  g_valueNameMapFile.Flush();
}

void CloseValueNameMap() {
  platform::LockGuard guard(ValuesLock());
  CloseChannel(g_channels.valueNameMap);
}

}  // namespace kel

using namespace kel;

// A null path is taken as a file that cannot be opened: the tables exist, nothing is announced.
KEL_EXPORT void LogIdMapFile(const char* path) {
  if (!Started()) return;
  platform::LockGuard guard(ValuesLock());
  if (g_channels.valueNameMap) return;
  OpenChannel(g_channels.valueNameMap, path, "wb");
  std::FILE* map = g_channels.valueNameMap;
  for (ValueTable*& table : g_tables)
    if (!table) table = WithFreshId([] { return new ValueTable; });
  if (!map) return;
  g_valueNameMapFile.Clear();  // the names below cover whatever an earlier file missed
  if (binaryOutput) g_valueNameMapFile.Append(kBinaryHeader, sizeof kBinaryHeader);
  for (int c = 0; c < kCategories; ++c) QueueNameEntry(g_valueNameMapFile, LowBits(g_tables[c]), "", kCategoryNames[c]);
  QueueNameEntry(g_valueNameMapFile, 100001, "", "x");
  QueueNameEntry(g_valueNameMapFile, 100002, "", "y");
  QueueNameEntry(g_valueNameMapFile, 100003, "", "z");
  AnnounceKnownNames();
  g_valueNameMapFile.Flush();
}

KEL_EXPORT void KELEngineLogMarker(const char* name) {
  platform::LockGuard guard(ValuesLock());
  if (auto* info = FindValue<IntInfo>(kMarker, name)) {
    info->value = int32_t(info->OutputValue(0) + 1);
    info->changed = 1;
  }
}

KEL_EXPORT void KELEngineLogInt(const char* name, int32_t value) {
  platform::LockGuard guard(ValuesLock());
  if (auto* info = FindValue<IntInfo>(kInt, name)) {
    info->value = value;
    info->changed = 1;
  }
}

KEL_EXPORT void KELEngineLogFloat(const char* name, float value) {
  platform::LockGuard guard(ValuesLock());
  if (auto* info = FindValue<FloatInfo>(kFloat, name)) {
    info->value = value;
    info->changed = 1;
  }
}

KEL_EXPORT void KELEngineLogBool(const char* name, uint8_t value) {
  platform::LockGuard guard(ValuesLock());
  if (auto* info = FindValue<BoolInfo>(kBool, name)) {
    info->value = value ? 1 : 0;
    info->changed = 1;
  }
}

KEL_EXPORT void KELEngineLogVector(const char* name, float x, float y, float z) {
  platform::LockGuard guard(ValuesLock());
  if (auto* info = FindValue<VectorInfo>(kVector, name)) {
    info->xyz[0] = x;
    info->xyz[1] = y;
    info->xyz[2] = z;
    info->changed = 1;
  }
}
