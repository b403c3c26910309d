// screenshot_controller.cpp - the screenshot state machine, the slice plan and the JPEG writing.
#include "screenshot/screenshot_controller.h"

#include <cstdio>
#include <cstring>

#include "platform/file_probe.h"
#include "plugin/debug_trace.h"
#include "plugin/settings.h"
#include "screenshot/d3d11_worker.h"
#include "screenshot/d3d9_worker.h"

namespace kel::screenshot {

// Copies text into a kNameBufferSize buffer; false (buffer untouched) when it does not fit.
static bool CopyName(char* buffer, const char* text) {
  size_t length = std::strlen(text);
  if (length >= static_cast<size_t>(kNameBufferSize)) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

CScreenShotHelperBase::CScreenShotHelperBase()
    : _directory(new char[kNameBufferSize]()), _fileName(new char[kNameBufferSize]()) {}

CScreenShotHelperBase::~CScreenShotHelperBase() {
  EndImage(false);
  delete[] _directory;
  delete[] _fileName;
  _directory = nullptr;
  _fileName = nullptr;
}

// The file of the image called name: directory, name, ".jpg"; false when it does not fit.
bool CScreenShotHelperBase::ImagePath(const char* name, char (&path)[kPathBufferSize]) const {
  int length = std::snprintf(path, sizeof path, "%s%s.jpg", _directory, name);
  return length >= 0 && length < kPathBufferSize;
}

void CScreenShotHelperBase::EndImage(bool whole) {
  _encoder.deinit();
  if (!_sink.is_open()) return;
  bool written = _sink.close() && whole;
  // A JPEG cut short is no use to a reader: better no file than a corrupt one.
  char path[kPathBufferSize];
  if (!written && _directory && _fileName && ImagePath(_fileName, path)) std::remove(path);
}

// rowsPerSlice = h / fw and sliceCount = ceil(h / rowsPerSlice), in integers so that every
// int32 pair is planned. fw is kept within 1..h so that neither division can fault; without a
// height the one slice takes every row.
void CScreenShotHelperBase::PlanSlices(int32_t h, int32_t fw) {
  if (h < 1) {
    _rowsPerSlice = 0;
    _sliceCount = 1;
    return;
  }
  if (fw < 1) fw = 1;
  if (fw > h) fw = h;
  _rowsPerSlice = h / fw;
  _sliceCount = h / _rowsPerSlice + (h % _rowsPerSlice != 0 ? 1 : 0);
}

void CScreenShotHelperBase::SetDirectory(const char* path) {
  if (path) CopyName(_directory, path);
  DebugTrace("Set Path to : %s\n", _directory);
}

bool CScreenShotHelperBase::Init(int32_t w, int32_t h, int32_t fc, int32_t fr, int32_t fw, const char* path) {
  DebugTrace("Base Init w %d, h %d, fc %d, fr %d, fw %d, path %s\n", w, h, fc, fr, fw, path ? path : "");
  PlanSlices(_height, fw);
  SetDirectory(path);
  return true;
}

bool CScreenShotHelperBase::Screenshot(const char* name) {
  if (!name) return false;
  if (_readState.load(std::memory_order_acquire) != IDLE) {
    DebugTrace("Screenshot was skipped because the previous screenshot is not completed yet !  file name %s", name);
    return false;
  }
  // A name that does not fit its buffer, or whose file path would not, is refused; so is one
  // whose file cannot be opened (missing or read-only folder): no file could come of it.
  char path[kPathBufferSize];
  if (std::strlen(name) >= static_cast<size_t>(kNameBufferSize) || !ImagePath(name, path)) return false;
  if (!platform::CanOpenForWriting(path)) return false;
  if (!CopyName(_fileName, name)) return false;
  _readState.store(WAIT_FOR_SCREENSHOT, std::memory_order_release);
  DebugTrace("_readState -> WAIT_FOR_SCREENSHOT  file name %s\n", name);
  return true;
}

void CScreenShotHelperBase::BeginDraw() {
  if (_readState.load(std::memory_order_acquire) == CAPTURED && CopyToReadable())
    _readState.store(WRITING, std::memory_order_release);
}

void CScreenShotHelperBase::EndDraw() {
  if (_readState.load(std::memory_order_acquire) == WRITING && EncodeSlice()) {
    _sliceIndex = 0;
    _readState.store(IDLE, std::memory_order_release);
  }
  int32_t state = _readState.load(std::memory_order_acquire);
  if (state == WAIT_FOR_SCREENSHOT) {
    _readState.store(CAPTURING, std::memory_order_release);
    state = CAPTURING;
  }
  if (state == CAPTURING && CaptureFrame()) _readState.store(CAPTURED, std::memory_order_release);
}

bool CScreenShotHelperBase::WriteRows(int32_t width, int32_t height, int32_t pitch, const uint8_t* rows,
                                      jpeg::ChannelOrder order) {
  if (!_directory || !_fileName) return true;
  // Past the last slice (an earlier final slice whose unlock failed): nothing is left to read.
  if (_sliceIndex >= _sliceCount) return true;
  // An image no encoder can start, or rows narrower than their pixels: give it up, not retry.
  if (width < 1 || height < 1 || !rows || pitch < static_cast<int64_t>(width) * 4) return true;

  // Every failure to write the file ends the screenshot with no file: a retry would only
  // fail again at every frame and hold up every later request.
  if (_sliceIndex == 0) {
    char path[kPathBufferSize];
    if (!ImagePath(_fileName, path)) return true;
    DebugTrace("Writing JPEG image to file: %s\n", path);
    if (_sink.is_open()) _sink.close();
    if (!_sink.open(path)) return true;
    _encoder.deinit();
    jpeg::Params params;
    params.quality = 50;
    params.order = order;
    if (!_encoder.init(&_sink, width, height, params)) {
      EndImage(false);
      return true;
    }
  }

  // Rows come from the captured image; the plan comes from the configured height, so both
  // ends are kept inside the image.
  int64_t first = static_cast<int64_t>(_sliceIndex) * _rowsPerSlice;
  int64_t end = _sliceIndex == _sliceCount - 1 ? height : first + _rowsPerSlice;
  if (first > height) first = height;
  if (end > height) end = height;
  for (int64_t row = first; row < end; ++row) {
    if (!_encoder.process_scanline(rows + row * pitch)) {
      EndImage(false);
      return true;
    }
  }

  if (++_sliceIndex < _sliceCount) return false;
  EndImage(_encoder.finish());
  return true;
}

// --- CScreenShotHelperD3D ---

CScreenShotHelperD3D::~CScreenShotHelperD3D() {
  g_graphicsApi = GraphicsApi::None;
  g_device = nullptr;
  delete _worker;
  _worker = nullptr;
}

bool CScreenShotHelperD3D::InitD3D(int32_t w, int32_t h, int32_t fc, int32_t fr, int32_t fw, const char* path) {
  _height = h;
  DebugTrace("Base Init w %d, h %d, fc %d, fr %d, fw %d, path %s\n", w, h, fc, fr, fw, path ? path : "");
  PlanSlices(h, fw);
  SetDirectory(path);
  if (g_graphicsApi == GraphicsApi::D3D9) SetWorker(new D3D9Worker(this, static_cast<IDirect3DDevice9*>(g_device)));
  else if (g_graphicsApi == GraphicsApi::D3D11) SetWorker(new D3D11Worker(this, static_cast<ID3D11Device*>(g_device)));
  return true;
}

void CScreenShotHelperD3D::SetWorker(D3DWorker* worker) {
  delete _worker;
  _worker = worker;
}

void CScreenShotHelperD3D::Retire() {
  SetWorker(nullptr);
  EndImage(false);
}

bool CScreenShotHelperD3D::CaptureFrame() { return _worker && _worker->CaptureFrame(); }
bool CScreenShotHelperD3D::CopyToReadable() { return _worker && _worker->CopyToReadable(); }
// Without a worker there is nothing to write: the screenshot ends.
bool CScreenShotHelperD3D::EncodeSlice() { return !_worker || _worker->EncodeSlice(); }

}  // namespace kel::screenshot
