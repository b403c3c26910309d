// hardware_monitor.cpp - the memory sample file and the header that names its categories.
#include <cstdio>

#include "output/channels.h"
#include "platform/platform.h"
#include "plugin/exports.h"

namespace kel {
namespace {

std::FILE* g_hwSampleFile = nullptr;
int32_t g_hwFlushInterval = 1000;
int32_t g_hwLastFlushFrame = -1;  // kept across HardwareInit and HardwareStop

const char* const g_hwHeaderCategories[] = {
    "Root,Root,,,,,,,,,",
    "Network,Network,,,,,,,,,",
    "Memory,Memory,,,,,,,,,",
    "Battery,Battery,,,,,,,,,",
    "Temperature,Temperature,,,,,,,,,",
    "network.in,network.in,,,,,,,,,",
    "network.out,network.out,,,,,,,,,",
    "workingSet,workingSet,,,,,,,,,",
    "batterylevel,batterylevel,,,,,,,,,",
    "temperature,temperature,,,,,,,,,",
};
constexpr int kCategoryCount = sizeof g_hwHeaderCategories / sizeof g_hwHeaderCategories[0];

void WriteHeader(const char* path) {
  std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) return;
  if (binaryOutput) {
    WriteBinaryHeader(f);
    for (int id = 0; id < kCategoryCount; ++id) WriteStringRecord(id, g_hwHeaderCategories[id], f);
  } else {
    for (int id = 0; id < kCategoryCount; ++id) std::fprintf(f, "%d,%s\n", id, g_hwHeaderCategories[id]);
  }
  std::fclose(f);
}

}  // namespace
}  // namespace kel

using namespace kel;

KEL_EXPORT void HardwareInit(const char* headerPath, const char* samplePath, int32_t flushInterval) {
  WriteHeader(headerPath);
  // A sample file still open is finished first, so its lines are kept and no handle leaks.
  CloseChannel(g_hwSampleFile);
  g_hwSampleFile = samplePath ? std::fopen(samplePath, "wb") : nullptr;
  g_hwFlushInterval = flushInterval;
}

KEL_EXPORT void HardwareCheckAndWrite(int32_t frame, int32_t flags) {
  if (!g_hwSampleFile) return;
  std::fprintf(g_hwSampleFile, "#%d\n", frame);
  if (flags & 2) {
    // A failed memory query reads as 0 bytes; the block keeps its shape.
    double kib = double(platform::WorkingSetBytes()) / 1024.0;
    std::fprintf(g_hwSampleFile, "1,2,0\n2,7,0,%.2f\n", kib);
  }
  // Frame numbers may wrap: the difference is taken modulo 2^32, as a signed 32-bit value.
  int32_t sinceFlush = int32_t(uint32_t(frame) - uint32_t(g_hwLastFlushFrame));
  if (sinceFlush > g_hwFlushInterval) {
    std::fflush(g_hwSampleFile);
    g_hwLastFlushFrame = frame;
  }
}

KEL_EXPORT void HardwareStop() { CloseChannel(g_hwSampleFile); }
