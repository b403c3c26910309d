// d3d_workers.h - the Direct3D 9 and 11 read-back workers of the screenshot controller.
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

class CScreenShotHelperD3D::D3D9Worker : public CScreenShotHelperD3D::D3DWorker {
 public:
  D3D9Worker(CScreenShotHelperD3D* owner, IDirect3DDevice9* device) : D3DWorker(owner), _device(device) {}
  ~D3D9Worker() override;

  bool CaptureFrame() override;
  bool CopyToReadable() override;
  bool EncodeSlice() override;

 private:
  IDirect3DDevice9* _device;
  IDirect3DSurface9* _renderTarget = nullptr;
  IDirect3DSurface9* _sysmemSurface = nullptr;
  D3DSURFACE_DESC _desc{};
};

class CScreenShotHelperD3D::D3D11Worker : public CScreenShotHelperD3D::D3DWorker {
 public:
  D3D11Worker(CScreenShotHelperD3D* owner, ID3D11Device* device) : D3DWorker(owner), _device(device) {}
  ~D3D11Worker() override;

  bool CaptureFrame() override;
  bool CopyToReadable() override;
  bool EncodeSlice() override;

 private:
  ID3D11Device* _device;
  ID3D11DeviceContext* _context = nullptr;
  D3D11_TEXTURE2D_DESC _desc{};
  ID3D11Texture2D* _resolved = nullptr;
  ID3D11Texture2D* _staging = nullptr;
  DXGI_FORMAT _copyFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
};

// The byte order of 4-byte pixels of a render-target format; false for formats we do not encode.
bool D3D9PixelOrder(D3DFORMAT format, jpeg::ChannelOrder* order);
// The typed format to resolve and copy a render target of format into, and its byte order.
bool D3D11CopyFormat(DXGI_FORMAT format, DXGI_FORMAT* copyFormat, jpeg::ChannelOrder* order);

}  // namespace kel::screenshot
