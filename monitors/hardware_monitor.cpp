// hardware_monitor.cpp - the memory sample file and the header that names its categories.
#include <cstdio>

#include "output/channels.h"
#include "platform/platform.h"
#include "plugin/exports.h"

namespace kel {
namespace {

// The sample file is checked at each flush: a failed write is cut back to the last whole flush.
ChannelFile g_hwSamples(false);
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

// A header that cannot be written whole is left empty.
void WriteHeader(const char* path) {
  ChannelFile header(false);
  if (!header.Open(path, "wb")) return;
  std::FILE* f = header.file();
  if (binaryOutput) {
    WriteBinaryHeader(f);
    for (int id = 0; id < kCategoryCount; ++id) WriteStringRecord(id, g_hwHeaderCategories[id], f);
  } else {
    for (int id = 0; id < kCategoryCount; ++id) std::fprintf(f, "%d,%s\n", id, g_hwHeaderCategories[id]);
  }
  header.Close();
}

}  // namespace
}  // namespace kel

using namespace kel;

KEL_EXPORT void HardwareInit(const char* headerPath, const char* samplePath, int32_t flushInterval) {
  WriteHeader(headerPath);
  // A sample file still open is finished first, so its lines are kept and no handle leaks.
  g_hwSamples.Open(samplePath, "wb");
  g_hwSampleFile = g_hwSamples.file();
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
    g_hwSamples.Flush();
    g_hwLastFlushFrame = frame;
  }
}

KEL_EXPORT void HardwareStop() {
  g_hwSamples.Close();
  g_hwSampleFile = nullptr;
}
