// channels.cpp - output files, the output key, the string record and the channel exports.
#include "output/channels.h"

#include <cstring>

#include "core/uint_format.h"
#include "engine/custom_values.h"
#include "output/value_name_map.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace kel {

// Chosen by MarkStartTime alone: any non-null key turns it on, a null key turns it off.
// QueueNameEntry reads it for each entry, so a change takes effect at the next record and leaves
// queued ones as they are.
bool binaryOutput = false;
char* outputKey = nullptr;
int32_t outputKeyLength = 0;
Channels g_channels;
// These three keep their records, so names can be queued while no file is open and go out once one
// is. They use the default cap, which drops none.
ChannelFile g_nameMapFile(true);
ChannelFile g_namedIdListFile(true);
ChannelFile g_valueNameMapFile(true);
const char kBinaryHeader[2] = {0x42, 0x01};

namespace {
ChannelFile g_fpsFile(false), g_graphicsFile(false), g_memoryFile(false), g_timeFile(false), g_gcFile(false),
    g_logFile(false), g_cpuFile(false);

// Each handle of g_channels with its checked file, in the order MonoStop closes them.
struct Binding {
  std::FILE* Channels::*handle;
  ChannelFile* file;
};
// A channel without a row here would be opened by OpenChannel as a plain file, without the checked
// flush and the cut back to the last whole one.
const Binding kBindings[] = {
    {&Channels::nameMap, &g_nameMapFile}, {&Channels::namedIdList, &g_namedIdListFile},
    {&Channels::gc, &g_gcFile},           {&Channels::cpu, &g_cpuFile},
    {&Channels::memory, &g_memoryFile},   {&Channels::log, &g_logFile},
    {&Channels::time, &g_timeFile},       {&Channels::fps, &g_fpsFile},
    {&Channels::graphics, &g_graphicsFile}, {&Channels::valueNameMap, &g_valueNameMapFile},
};

// The output key repeated to a whole number of keys near 256 bytes, so that a record's text is
// scrambled with a plain loop the compiler widens, not a byte at a time with a modulo.
char g_keyStream[256];
uint32_t g_keyStreamLength = 0;

// Must run after every change of the key, or records would be scrambled with the old one. A
// 10-byte key fills 25 * 10 = 250 bytes; a 300-byte key gives 256 / 300 = 0 and leaves the stream
// empty.
void BuildKeyStream() {
  g_keyStreamLength = 0;
  if (!outputKey || outputKeyLength <= 0) return;
  uint32_t keyLength = uint32_t(outputKeyLength);
  uint32_t length = (256 / keyLength) * keyLength;
  for (uint32_t i = 0; i < length; ++i) g_keyStream[i] = outputKey[i % keyLength];
  g_keyStreamLength = length;  // 0 for a key longer than the stream: scrambled byte by byte
}

// Compares the handle's address, not its value: a closed channel's handle is null and could not be
// told from another closed one. The parameter must stay a reference for this to match.
const Binding* BindingOf(std::FILE* const& channel) {
  for (const Binding& b : kBindings)
    if (&(g_channels.*b.handle) == &channel) return &b;
  return nullptr;
}

// The argument must not be null, since a closed ChannelFile also has a null file and would match;
// both callers check first.
ChannelFile* FileOf(std::FILE* file) {
  for (const Binding& b : kBindings)
    if (b.file->file() == file) return b.file;
  return nullptr;
}

// Writes text[0..length) XOR-ed with the key from key position offset on.
void WriteScrambled(const char* text, uint32_t length, uint32_t offset, std::FILE* file) {
  if (!outputKey || outputKeyLength <= 0) {
    std::fwrite(text, 1, length, file);
    return;
  }
  char chunk[256];
  uint32_t keyLength = uint32_t(outputKeyLength);
  // A record written in two pieces keeps one run of the key: after a 9-byte prefix and with a
  // 4-byte key, the text starts at key byte 1.
  uint32_t k = offset % keyLength;
  while (length) {
    uint32_t n = length < sizeof chunk ? length : uint32_t(sizeof chunk);
    for (uint32_t i = 0; i < n; ++i) {
      chunk[i] = char(text[i] ^ outputKey[k]);
      // k carries over from one chunk to the next, so the key length need not divide 256.
      if (++k == keyLength) k = 0;
    }
    std::fwrite(chunk, 1, n, file);
    text += n;
    length -= n;
  }
}

// Shifts fix the byte order whatever the machine's: id 258 goes out as 2, 1, 0, 0. The length must
// already be below 65536, as only its low two bytes are written.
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
  // The wrapped length also limits the bytes written, so head and text agree: a text of 65546
  // bytes becomes a record of 10.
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
  // The wrap can cut into the prefix itself: 9 + 65530 bytes wrap to 3, so three prefix bytes are
  // written and none of the text.
  uint32_t first = prefixLength < length ? uint32_t(prefixLength) : length;
  WriteScrambled(prefix, first, 0, file);
  WriteScrambled(text, length - first, first, file);
}

void WriteBinaryHeader(std::FILE* file) {
  if (file) std::fwrite(kBinaryHeader, 1, sizeof kBinaryHeader, file);
}

void QueueNameEntry(ChannelFile& file, uint32_t id, const char* prefix, const char* text) {
  if (!text) text = "";
  QueueNameEntry(file, id, prefix, std::strlen(prefix), text, std::strlen(text));
}

void QueueNameEntry(ChannelFile& file, uint32_t id, const char* prefix, size_t prefixLength, const char* text,
                    size_t textLength) {
  if (!binaryOutput) {
    // Ten digits hold the largest id, 4294967295; then come the comma, both texts and the line
    // end. Reserve may flush the queue or move its buffer, so p holds only until the next Reserve.
    char* p = file.Reserve(10 + 1 + prefixLength + textLength + 2);
    p = AppendUint(p, id);
    *p++ = ',';
    std::memcpy(p, prefix, prefixLength);
    std::memcpy(p + prefixLength, text, textLength);
    p += prefixLength + textLength;
    *p++ = '\r';
    *p++ = '\n';
    file.Commit(p);
    return;
  }
  uint32_t length = uint32_t(prefixLength + textLength) & 0xFFFF;
  uint32_t first = prefixLength < length ? uint32_t(prefixLength) : length;
  char* p = file.Reserve(6 + length);
  const unsigned char head[6] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24),
                                 uint8_t(length), uint8_t(length >> 8)};
  std::memcpy(p, head, 6);
  std::memcpy(p + 6, prefix, first);
  std::memcpy(p + 6 + first, text, length - first);
  char* end = p + 6 + length;
  if (g_keyStreamLength) {
    // Each block starts again at the stream's first byte, which keeps the key in step because the
    // stream holds whole keys.
    for (char* q = p + 6; q < end; q += g_keyStreamLength) {
      size_t n = size_t(end - q) < g_keyStreamLength ? size_t(end - q) : g_keyStreamLength;
      size_t i = 0;
      // The text starts 6 bytes into the record and may be unaligned, hence the memcpy. XOR works
      // on each byte alone, so byte order does not matter. A block of 250 takes 31 words, and the
      // loop below does the last 2 bytes.
      for (; i + 8 <= n; i += 8) {  // a word at a time
        uint64_t text, key;
        std::memcpy(&text, q + i, 8);
        std::memcpy(&key, g_keyStream + i, 8);
        text ^= key;
        std::memcpy(q + i, &text, 8);
      }
      for (; i < n; ++i) q[i] = char(q[i] ^ g_keyStream[i]);
    }
  } else if (outputKey && outputKeyLength > 0) {
    // Reached with a key longer than 256 bytes, for which no stream was built.
    uint32_t keyLength = uint32_t(outputKeyLength), k = 0;
    for (char* q = p + 6; q < end; ++q) {
      *q = char(*q ^ outputKey[k]);
      if (++k == keyLength) k = 0;
    }
  }
  file.Commit(end);
}

void QueueIdLine(ChannelFile& file, uint32_t id) {
  char* p = AppendUint(file.Reserve(12), id);
  *p++ = '\r';
  *p++ = '\n';
  file.Commit(p);
}

// Pass the member of g_channels itself, not a copy of the handle, or the checked file is not
// found.
void OpenChannel(std::FILE*& channel, const char* path, const char* mode) {
  CloseChannel(channel);
  const Binding* b = BindingOf(channel);
  if (!b) {
    channel = path ? std::fopen(path, mode) : nullptr;
    return;
  }
  b->file->Open(path, mode);
  channel = b->file->file();
}

bool FlushChannel(std::FILE* file) {
  if (!file) return false;
  if (ChannelFile* checked = FileOf(file)) return checked->Flush();
  return std::fflush(file) == 0;
}

// The handle is cleared because the stream behind it is gone; writers take null to mean the
// channel is off.
void CloseChannel(std::FILE*& file) {
  if (!file) return;
  if (ChannelFile* checked = FileOf(file))
    checked->Close();
  else
    std::fclose(file);
  file = nullptr;
}

// A map that is not open is left alone, with its records still queued.
void FlushNameMaps() {
  g_nameMapFile.Flush();
  g_namedIdListFile.Flush();
}

void CloseEveryChannel() {
  for (const Binding& b : kBindings)
    if (b.file != &g_valueNameMapFile) CloseChannel(g_channels.*b.handle);
  CloseValueNameMap();  // under the values' lock: other threads may be naming values
}

namespace {
// Each open starts a new file: empty it, then append to it.
void OpenFrameChannel(std::FILE*& channel, const char* path) {
  if (!Started()) return;
  CloseChannel(channel);
  // A null or empty path thus turns the channel off, as the old file is already closed.
  if (!path || !*path) return;
  std::FILE* f = std::fopen(path, "wb");
  if (f) std::fclose(f);
  OpenChannel(channel, path, "ab");
}
}  // namespace

}  // namespace kel

using namespace kel;

KEL_EXPORT void MarkStartTime(const char* key) {
  platform::LockGuard guard(ValuesLock());  // a value named on another thread reads the key
  // The old key is freed and the new one set within one hold of the lock, so a thread that takes
  // it never sees a freed key or a length that belongs to another.
  delete[] outputKey;
  outputKey = nullptr;
  outputKeyLength = 0;
  if (!key) {
    binaryOutput = false;
    BuildKeyStream();
    return;
  }
  size_t length = std::strlen(key);
  char* copy = new char[length + 1];
  std::memcpy(copy, key, length + 1);
  outputKey = copy;
  outputKeyLength = int32_t(length);
  // A key of length zero also selects the binary form, but its text goes out unscrambled.
  binaryOutput = true;
  BuildKeyStream();
}

// Does nothing before profiling has started, like the six exports below.
KEL_EXPORT void LogFpsFile(const char* path) { OpenFrameChannel(g_channels.fps, path); }
KEL_EXPORT void LogGraphicsFile(const char* path) { OpenFrameChannel(g_channels.graphics, path); }
KEL_EXPORT void LogMemoryFile(const char* path) { OpenFrameChannel(g_channels.memory, path); }
KEL_EXPORT void LogTimeFile(const char* path) { OpenFrameChannel(g_channels.time, path); }
KEL_EXPORT void LogGcFile(const char* path) { OpenFrameChannel(g_channels.gc, path); }
KEL_EXPORT void LogLogFile(const char* path) { OpenFrameChannel(g_channels.log, path); }
KEL_EXPORT void LogCpuFile(const char* path) { OpenFrameChannel(g_channels.cpu, path); }

// The end of a capture: every channel is closed, and opened again only by its export.
KEL_EXPORT void MonoStop() { CloseEveryChannel(); }
