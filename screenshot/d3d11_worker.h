// d3d11_worker.h - Direct3D 11 read-back: resolved or copied frame, staging texture, mapped slices.
#pragma once
#include "screenshot/d3d_worker.h"

namespace kel::screenshot {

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

// The typed format to resolve and copy a render target of format into, and its byte order.
bool D3D11CopyFormat(DXGI_FORMAT format, DXGI_FORMAT* copyFormat, jpeg::ChannelOrder* order);

}  // namespace kel::screenshot
