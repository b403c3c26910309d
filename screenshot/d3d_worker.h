// d3d_worker.h - what the Direct3D 9 and 11 read-back workers of the screenshot controller share.
#pragma once
#include "screenshot/d3d_api.h"
#include "screenshot/jpeg_encoder.h"
#include "screenshot/screenshot_controller.h"

namespace kel::screenshot {

// Takes the bound render target, copies it to CPU memory, and hands it back a slice at a time.
class CScreenShotHelperD3D::D3DWorker {
 public:
  explicit D3DWorker(CScreenShotHelperD3D* owner) : _owner(owner) {}
  virtual ~D3DWorker() {
    _hr = 0;
    _owner = nullptr;
  }
  D3DWorker(const D3DWorker&) = delete;
  D3DWorker& operator=(const D3DWorker&) = delete;

  virtual bool CaptureFrame() = 0;
  virtual bool CopyToReadable() = 0;
  virtual bool EncodeSlice() = 0;

  HRESULT lastResult() const { return _hr; }

 protected:
  HRESULT _hr = 0;
  CScreenShotHelperD3D* _owner;
  // The captured frame has a pixel format we cannot encode: the copy does nothing and the
  // next slice ends the screenshot without a file.
  bool _refused = false;
  jpeg::ChannelOrder _order = jpeg::ChannelOrder::BGRA;
};

}  // namespace kel::screenshot
