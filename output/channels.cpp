// channels.cpp - output files, the output key, the string record and the channel exports.
#include "output/channels.h"

#include <cstring>

#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

bool binaryOutput = false;
char* outputKey = nullptr;
int32_t outputKeyLength = 0;
Channels g_channels;

namespace {
// Writes text[0..length) XOR-ed with the key from key position offset on.
void WriteScrambled(const char* text, uint32_t length, uint32_t offset, std::FILE* file) {
  if (!outputKey || outputKeyLength <= 0) {
    std::fwrite(text, 1, length, file);
    return;
  }
  char chunk[256];
  uint32_t keyLength = uint32_t(outputKeyLength);
  uint32_t k = offset % keyLength;
  while (length) {
    uint32_t n = length < sizeof chunk ? length : uint32_t(sizeof chunk);
    for (uint32_t i = 0; i < n; ++i) {
      chunk[i] = char(text[i] ^ outputKey[k]);
      if (++k == keyLength) k = 0;
    }
    std::fwrite(chunk, 1, n, file);
    text += n;
    length -= n;
  }
}

void WriteRecordHead(int32_t id, uint32_t length, std::FILE* file) {
  uint32_t u = uint32_t(id);
  unsigned char head[6] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24),
                           uint8_t(length), uint8_t(length >> 8)};
  std::fwrite(head, 1, sizeof head, file);
}
}  // namespace

void WriteStringRecord(int32_t id, const char* text, std::FILE* file) {
  if (!file) return;
  if (!text) text = "";
  uint32_t length = uint32_t(std::strlen(text)) & 0xFFFF;
  WriteRecordHead(id, length, file);
  WriteScrambled(text, length, 0, file);
}

void WriteStringRecord2(int32_t id, const char* prefix, const char* text, std::FILE* file) {
  if (!file) return;
  if (!text) text = "";
  size_t prefixLength = std::strlen(prefix);
  uint32_t length = uint32_t(prefixLength + std::strlen(text)) & 0xFFFF;
  WriteRecordHead(id, length, file);
  uint32_t first = prefixLength < length ? uint32_t(prefixLength) : length;
  WriteScrambled(prefix, first, 0, file);
  WriteScrambled(text, length - first, first, file);
}

void WriteBinaryHeader(std::FILE* file) {
  if (!file) return;
  static const unsigned char header[2] = {0x42, 0x01};
  std::fwrite(header, 1, sizeof header, file);
}

void CloseChannel(std::FILE*& file) {
  if (file) std::fclose(file);
  file = nullptr;
}

namespace {
// Each open starts a new file: empty it, then append to it.
void OpenFrameChannel(std::FILE*& channel, const char* path) {
  if (!Started()) return;
  CloseChannel(channel);
  if (!path || !*path) return;
  std::FILE* f = std::fopen(path, "wb");
  if (f) std::fclose(f);
  channel = std::fopen(path, "ab");
}
}  // namespace

}  // namespace kel

using namespace kel;

KEL_EXPORT void MarkStartTime(const char* key) {
  delete[] outputKey;
  outputKey = nullptr;
  outputKeyLength = 0;
  if (!key) {
    binaryOutput = false;
    return;
  }
  size_t length = std::strlen(key);
  char* copy = new char[length + 1];
  std::memcpy(copy, key, length + 1);
  outputKey = copy;
  outputKeyLength = int32_t(length);
  binaryOutput = true;
}

KEL_EXPORT void LogFpsFile(const char* path) { OpenFrameChannel(g_channels.fps, path); }
KEL_EXPORT void LogGraphicsFile(const char* path) { OpenFrameChannel(g_channels.graphics, path); }
KEL_EXPORT void LogMemoryFile(const char* path) { OpenFrameChannel(g_channels.memory, path); }
KEL_EXPORT void LogTimeFile(const char* path) { OpenFrameChannel(g_channels.time, path); }
KEL_EXPORT void LogGcFile(const char* path) { OpenFrameChannel(g_channels.gc, path); }
KEL_EXPORT void LogLogFile(const char* path) { OpenFrameChannel(g_channels.log, path); }
KEL_EXPORT void LogCpuFile(const char* path) { OpenFrameChannel(g_channels.cpu, path); }
