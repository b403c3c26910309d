// d3d9_worker.cpp - Direct3D 9 read-back: render target, system-memory copy, locked slices.
#include "screenshot/d3d9_worker.h"

namespace kel::screenshot {

template <typename T>
static void ReleaseRef(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

bool D3D9PixelOrder(D3DFORMAT format, jpeg::ChannelOrder* order) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      *order = jpeg::ChannelOrder::BGRA;  // little-endian ARGB words: blue first in memory
      return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      *order = jpeg::ChannelOrder::RGBA;
      return true;
    default:
      return false;
  }
}

using D3D9Worker = CScreenShotHelperD3D::D3D9Worker;

D3D9Worker::~D3D9Worker() {
  ReleaseRef(_renderTarget);
  ReleaseRef(_sysmemSurface);
  _device = nullptr;
}

bool D3D9Worker::CaptureFrame() {
  _refused = false;
  ReleaseRef(_renderTarget);  // left by an earlier, failed attempt
  _hr = _device->GetRenderTarget(0, &_renderTarget);
  if (FAILED(_hr) || !_renderTarget) return false;
  _hr = _renderTarget->GetDesc(&_desc);
  if (FAILED(_hr)) return false;
  if (!D3D9PixelOrder(_desc.Format, &_order)) {
    ReleaseRef(_renderTarget);
    _refused = true;
    return true;
  }
  // The frame is copied (or resolved) into a surface of our own now: the bound target is
  // usually the back buffer, whose content a discarding Present drops before the next
  // begin-draw, where the read-back copy is made.
  IDirect3DSurface9* resolved = nullptr;
  _hr = _device->CreateRenderTarget(_desc.Width, _desc.Height, _desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                    &resolved, nullptr);
  if (FAILED(_hr) || !resolved) return false;
  _hr = _device->StretchRect(_renderTarget, nullptr, resolved, nullptr, D3DTEXF_NONE);
  if (FAILED(_hr)) {
    resolved->Release();
    return false;
  }
  _renderTarget->Release();
  _renderTarget = resolved;
  return true;
}

bool D3D9Worker::CopyToReadable() {
  if (_refused) return true;
  if (!_renderTarget) return false;
  ReleaseRef(_sysmemSurface);
  _hr = _device->CreateOffscreenPlainSurface(_desc.Width, _desc.Height, _desc.Format, D3DPOOL_SYSTEMMEM,
                                             &_sysmemSurface, nullptr);
  if (FAILED(_hr) || !_sysmemSurface) return false;
  _hr = _device->GetRenderTargetData(_renderTarget, _sysmemSurface);
  if (FAILED(_hr)) return false;
  ReleaseRef(_renderTarget);
  return true;
}

bool D3D9Worker::EncodeSlice() {
  if (_refused || !_sysmemSurface) {
    _refused = false;
    return true;
  }
  D3DLOCKED_RECT locked{};
  _hr = _sysmemSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (FAILED(_hr)) return false;
  bool done = _owner->WriteRows(static_cast<int32_t>(_desc.Width), static_cast<int32_t>(_desc.Height),
                                locked.Pitch, static_cast<const uint8_t*>(locked.pBits), _order);
  _hr = _sysmemSurface->UnlockRect();
  // A finished image stays finished even if the unlock fails: going on would read past it.
  if (FAILED(_hr) && !done) return false;
  return done;
}

}  // namespace kel::screenshot
