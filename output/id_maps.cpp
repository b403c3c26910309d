// id_maps.cpp - the name map and named-id list files, and the fixed frame id map.
#include <cstdio>

#include "output/channels.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

using namespace kel;

KEL_EXPORT void IdMapFile(const char* path, const char* path2) {
  if (!Started()) return;
  CloseChannel(g_channels.nameMap);
  CloseChannel(g_channels.namedIdList);
  if (path) {
    g_channels.nameMap = std::fopen(path, "wb");
    if (g_channels.nameMap && binaryOutput) WriteBinaryHeader(g_channels.nameMap);
  }
  if (path2) g_channels.namedIdList = std::fopen(path2, "wb");
}

namespace {
struct FrameId {
  int32_t id;
  const char* binaryName;
  const char* textName;
};
const FrameId kFrameIds[] = {
    {0, "Root", "Root"},
    {100, "FPS", "FPS"},
    {101, "MonoHeap", "MonoHeap"},
    {102, "monoHeap.used", "monoHeap.used"},
    {103, "monoHeap.unused", "monoHeap.unused"},
    {200, "DrawCall", "DrawCall"},
    {201, "drawcall.opaque", "Opaque"},
    {202, "drawcall.transparent", "Transparent"},
    {203, "Triangles", "Triangles"},
    {204, "triangles.opaque", "Opaque"},
    {205, "triangles.transparent", "Transparent"},
};
}  // namespace

KEL_EXPORT void FrameIdMapFile(const char* path) {
  if (!Started() || !path) return;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return;
  if (binaryOutput) {
    WriteBinaryHeader(file);
    for (const FrameId& f : kFrameIds) WriteStringRecord(f.id, f.binaryName, file);
  } else {
    for (const FrameId& f : kFrameIds) std::fprintf(file, "%d,%s\r\n", f.id, f.textName);
  }
  std::fclose(file);
}
