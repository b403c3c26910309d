// d3d11_worker.cpp - Direct3D 11 read-back: resolved or copied frame, staging texture, mapped slices.
#include "screenshot/d3d11_worker.h"

namespace kel::screenshot {

// Reads the bound Direct3D 11 render target back in three steps that must run in order.
// CaptureFrame copies or resolves the frame into a texture of its own, CopyToReadable moves that
// into a CPU-readable staging texture, and EncodeSlice maps it and feeds WriteRows until that
// reports the image done. The immediate context taken in the first step is held until the last
// slice. A format without an encoder mapping sets _refused, which lets the later steps fall
// through to a normal end.
template <typename T>
static void ReleaseRef(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The 8-bit four-channel families; sRGB targets hold display-encoded bytes already, so
// their copies keep the sRGB format (a resolve then averages in linear light).
bool D3D11CopyFormat(DXGI_FORMAT format, DXGI_FORMAT* copyFormat, jpeg::ChannelOrder* order) {
  // Typeless formats map to their UNORM member because a resolve must be given a typed format. On
  // false neither output is written.
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      *copyFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
      *order = jpeg::ChannelOrder::RGBA;
      return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      *copyFormat = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
      *order = jpeg::ChannelOrder::RGBA;
      return true;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      *copyFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
      *order = jpeg::ChannelOrder::BGRA;
      return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      *copyFormat = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
      *order = jpeg::ChannelOrder::BGRA;
      return true;
    // The fourth byte carries no alpha here, but blue, green and red sit where BGRA has them.
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      *copyFormat = DXGI_FORMAT_B8G8R8X8_UNORM;
      *order = jpeg::ChannelOrder::BGRA;
      return true;
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      *copyFormat = DXGI_FORMAT_B8G8R8X8_UNORM_SRGB;
      *order = jpeg::ChannelOrder::BGRA;
      return true;
    default:
      return false;
  }
}

using D3D11Worker = CScreenShotHelperD3D::D3D11Worker;

// _device is only cleared, since the constructor stored it without taking a reference.
D3D11Worker::~D3D11Worker() {
  ReleaseRef(_context);
  ReleaseRef(_resolved);
  ReleaseRef(_staging);
  _device = nullptr;
}

// Takes the bound render target's first subresource into a single-sample texture of our own:
// resolved when multisampled, copied when not (a resolve refuses single-sample sources).
bool D3D11Worker::CaptureFrame() {
  _refused = false;
  ReleaseRef(_context);  // held from an earlier, failed attempt
  _device->GetImmediateContext(&_context);
  if (!_context) return false;

  // OMGetRenderTargets and GetResource each hand over a reference, so every exit below has to
  // release what it holds by then.
  ID3D11RenderTargetView* view = nullptr;
  _context->OMGetRenderTargets(1, &view, nullptr);
  if (!view) return false;
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  view->Release();
  if (!resource) return false;
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  resource->GetType(&dimension);
  if (dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    resource->Release();
    return false;
  }
  // The cast relies on the dimension test above. It adds no reference, so one Release through
  // source is enough.
  auto* source = static_cast<ID3D11Texture2D*>(resource);
  source->GetDesc(&_desc);
  if (!D3D11CopyFormat(_desc.Format, &_copyFormat, &_order)) {
    source->Release();
    ReleaseRef(_context);
    _refused = true;
    // True means this step needs no retry; EncodeSlice then ends the shot.
    return true;
  }

  // Size comes from the source, the rest is narrowed to one plain subresource: a 4-sample target
  // with mips becomes one level with Count 1. _desc keeps the original sample count for the choice
  // below.
  D3D11_TEXTURE2D_DESC desc = _desc;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = _copyFormat;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  ReleaseRef(_resolved);
  _hr = _device->CreateTexture2D(&desc, nullptr, &_resolved);
  if (FAILED(_hr) || !_resolved) {
    source->Release();
    return false;
  }
  // The region copy takes a single subresource, so the source may have more mips or array slices
  // than _resolved; CopyResource would require both to match.
  if (_desc.SampleDesc.Count > 1)
    _context->ResolveSubresource(_resolved, 0, source, 0, _copyFormat);
  else
    _context->CopySubresourceRegion(_resolved, 0, 0, 0, 0, source, 0, nullptr);
  source->Release();
  return true;
}

bool D3D11Worker::CopyToReadable() {
  if (_refused) return true;
  if (!_resolved || !_context) return false;
  ReleaseRef(_staging);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = _desc.Width;
  desc.Height = _desc.Height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = _copyFormat;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  // Staging is the usage the CPU can read, and it permits no bind flags, hence the second texture.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  _hr = _device->CreateTexture2D(&desc, nullptr, &_staging);
  if (FAILED(_hr) || !_staging) return false;
  // A whole-resource copy works because both textures were made with the same size, format and
  // single subresource.
  _context->CopyResource(_staging, _resolved);
  ReleaseRef(_resolved);
  return true;
}

bool D3D11Worker::EncodeSlice() {
  // Having nothing to read also counts as finished, so the caller does not keep asking for slices.
  if (_refused || !_staging || !_context) {
    _refused = false;
    ReleaseRef(_context);
    return true;
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // With flags 0, Map waits until the GPU has finished the copy queued by CopyToReadable.
  _hr = _context->Map(_staging, 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(_hr)) return false;
  // RowPitch is passed on because rows may be padded beyond Width * 4 bytes.
  bool done = _owner->WriteRows(static_cast<int32_t>(_desc.Width), static_cast<int32_t>(_desc.Height),
                                static_cast<int32_t>(mapped.RowPitch), static_cast<const uint8_t*>(mapped.pData),
                                _order);
  // Each slice maps and unmaps for itself, so the texture is not left mapped between calls.
  _context->Unmap(_staging, 0);
  // An unfinished image keeps the context, which the next slice needs for its own Map.
  if (done) ReleaseRef(_context);
  return done;
}

}  // namespace kel::screenshot
