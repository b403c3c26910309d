// screenshot_controller.h - the screenshot controller: request, capture, copy, sliced JPEG writing.
#pragma once
#include <atomic>
#include <cstdint>

#include "screenshot/jpeg_cfile_stream.h"
#include "screenshot/jpeg_encoder.h"

namespace kel::screenshot {

// The state of the current screenshot, handed from the wrapper's thread to the render thread.
enum ReadState : int32_t {
  IDLE = 0,
  WAIT_FOR_SCREENSHOT = 1,
  CAPTURING = 2,
  CAPTURED = 3,
  WRITING = 4,
};

constexpr int kNameBufferSize = 200;  // the directory and the screenshot name
constexpr int kPathBufferSize = 300;  // directory + name + ".jpg"

// Graphics-API neutral part: the request, the render-event steps and the JPEG writing.
class CScreenShotHelperBase {
 public:
  CScreenShotHelperBase();
  virtual ~CScreenShotHelperBase();
  CScreenShotHelperBase(const CScreenShotHelperBase&) = delete;
  CScreenShotHelperBase& operator=(const CScreenShotHelperBase&) = delete;

  virtual bool Init(int32_t w, int32_t h, int32_t fc, int32_t fr, int32_t fw, const char* path);
  virtual bool Screenshot(const char* name);
  virtual void BeginDraw();
  virtual void EndDraw();
  virtual bool CaptureFrame() = 0;
  virtual bool CopyToReadable() = 0;
  virtual bool EncodeSlice() = 0;

  // Encodes the current slice of a captured image; true when the image is finished or
  // abandoned, false when more slices follow or the first slice must be retried.
  bool WriteRows(int32_t width, int32_t height, int32_t pitch, const uint8_t* rows, jpeg::ChannelOrder order);

  int32_t readState() const { return _readState.load(std::memory_order_acquire); }
  int32_t sliceIndex() const { return _sliceIndex; }
  int32_t sliceCount() const { return _sliceCount; }
  int32_t rowsPerSlice() const { return _rowsPerSlice; }
  const char* directory() const { return _directory; }

 protected:
  void PlanSlices(int32_t h, int32_t fw);
  void SetDirectory(const char* path);
  bool ImagePath(const char* name, char (&path)[kPathBufferSize]) const;
  // Ends the image being written: encoder buffers released, file closed, and the file removed
  // unless it was written whole.
  void EndImage(bool whole);

  std::atomic<int32_t> _readState{IDLE};
  char* _directory;
  char* _fileName;
  jpeg::Encoder _encoder;
  jpeg::cfile_stream _sink;
  int32_t _height = 0;
  int32_t _sliceIndex = 0;
  int32_t _sliceCount = 1;
  int32_t _rowsPerSlice = 0;
};

// The controller for Direct3D 9 and 11: the graphics work goes to a worker of the device's API.
class CScreenShotHelperD3D : public CScreenShotHelperBase {
 public:
  class D3DWorker;
  class D3D9Worker;
  class D3D11Worker;

  CScreenShotHelperD3D() = default;
  ~CScreenShotHelperD3D() override;

  bool CaptureFrame() override;
  bool CopyToReadable() override;
  bool EncodeSlice() override;
  virtual bool InitD3D(int32_t w, int32_t h, int32_t fc, int32_t fr, int32_t fw, const char* path);

  // Takes a controller out of service: its worker (with every Direct3D reference) is released
  // and an unfinished file removed, the object itself stays valid so a late call on it is harmless.
  void Retire();
  // Replaces the worker (owned from now on); for hosts of the controller other than InitD3D.
  void SetWorker(D3DWorker* worker);
  D3DWorker* worker() const { return _worker; }

 private:
  D3DWorker* _worker = nullptr;
};

}  // namespace kel::screenshot
