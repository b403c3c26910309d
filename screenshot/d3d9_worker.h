// d3d9_worker.h - Direct3D 9 read-back: render target, system-memory copy, locked slices.
#pragma once
#include "screenshot/d3d_worker.h"

namespace kel::screenshot {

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

// The byte order of 4-byte pixels of a render-target format; false for formats we do not encode.
bool D3D9PixelOrder(D3DFORMAT format, jpeg::ChannelOrder* order);

}  // namespace kel::screenshot
