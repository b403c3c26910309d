// d3d_fakes.h - Direct3D 9 and 11 test doubles: pixel storage, padded pitches, reference
// counts, and a failure that can be armed for any call.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "screenshot/d3d_api.h"

namespace fakes {

// Keeps Direct3D 9 and 11 surfaces in plain memory, so code written for the real interfaces can
// copy, resolve and read back pixels that a test can inspect. Each fake device owns what it makes
// in a vector whose first entry is the render target, so the target must be made first. Calls that
// return an HRESULT consult the device's single Failures object, which tests arm to force errors.
// Misuse yields kFail or, from context calls that return nothing, an entry in invalid. Outstanding
// compares reference counts with the test's own share, which is how leaks show.
constexpr HRESULT kFail = static_cast<HRESULT>(0x8876086C);  // D3DERR_INVALIDCALL

// Calls that fail the next `count` times they are made, by name.
struct Failures {
  std::map<std::string, int> armed;
  // Counts attempts, failed ones included, because Hit adds to it before deciding the outcome.
  std::map<std::string, int> calls;
  // True tells the caller to fail now, and uses up one armed failure. With armed["Map"] = 2, two
  // Map calls fail and the third succeeds.
  bool Hit(const std::string& call) {
    ++calls[call];
    auto it = armed.find(call);
    if (it == armed.end() || it->second == 0) return false;
    --it->second;
    return true;
  }
};

// Reference counting without deletion: the test owns every object and checks the counts.
template <class Interface>
struct Counted : Interface {
  // Starts with the creator's reference. An object made for the worker has refs 1 and baseline 0,
  // so it counts as 1 outstanding until released; a render target has 1 and 1 and counts 0.
  int refs = 1;
  int baseline = 1;  // what the test itself holds; objects made for the worker hold 0
  ULONG AddRef() override { return ++refs; }
  // The object stays readable at zero, and one Release too many shows as a count below the
  // baseline.
  ULONG Release() override { return --refs; }
};

// 4-byte pixels, row by row, pitch bytes apart.
struct Pixels {
  int width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> bytes;
  // Discards earlier contents. Width 48 with 48 bytes of padding gives a pitch of 48 * 4 + 48 =
  // 240.
  void Resize(int w, int h, int padding) {
    width = w;
    height = h;
    pitch = w * 4 + padding;
    bytes.assign(static_cast<size_t>(pitch) * h, 0xCD);
  }
  uint8_t* Row(int y) { return bytes.data() + static_cast<size_t>(y) * pitch; }
  // Goes row by row because the two pitches may differ, and clips to the smaller size. Padding is
  // never written, so it keeps the fill from Resize and shows up as wrong pixels if a reader
  // ignores the pitch.
  void CopyFrom(Pixels& other) {
    for (int y = 0; y < height && y < other.height; ++y)
      std::memcpy(Row(y), other.Row(y), static_cast<size_t>(std::min(width, other.width)) * 4);
  }
};

// --- Direct3D 9 ---

struct Surface9 : Counted<IDirect3DSurface9> {
  D3DSURFACE_DESC desc{};
  Pixels pixels;
  // Points at the owning device's Failures. Make sets it, and the calls below use it without a
  // null check.
  Failures* failures = nullptr;
  int locks = 0;
  bool locked = false;
  DWORD lockFlags = 0;

  HRESULT GetDesc(D3DSURFACE_DESC* out) override {
    if (failures->Hit("GetDesc")) return kFail;
    *out = desc;
    return 0;
  }
  // The rectangle is ignored: pBits is the first byte of the whole surface. Only successful locks
  // are counted.
  HRESULT LockRect(D3DLOCKED_RECT* out, const RECT*, DWORD flags) override {
    if (failures->Hit("LockRect")) return kFail;
    ++locks;
    locked = true;
    lockFlags = flags;
    out->Pitch = pixels.pitch;
    out->pBits = pixels.bytes.data();
    return 0;
  }
  HRESULT UnlockRect() override {
    // Cleared before the armed failure is consulted, so an unlock that reports an error still ends
    // the lock.
    locked = false;
    return failures->Hit("UnlockRect") ? kFail : 0;
  }
};

struct Device9 : Counted<IDirect3DDevice9> {
  Failures failures;
  std::vector<std::unique_ptr<Surface9>> surfaces;  // [0] is the render target
  int sysmemPadding = 48;                           // real drivers pad rows
  D3DMULTISAMPLE_TYPE resolvedType = D3DMULTISAMPLE_NONE;
  bool stretchFilterNone = true;

  // The first call must create the render target, since renderTarget() returns the front entry.
  // Holding surfaces by unique_ptr keeps their addresses valid as the vector grows. Fields of desc
  // not set here stay zero.
  Surface9* Make(UINT w, UINT h, D3DFORMAT format, int padding) {
    surfaces.push_back(std::make_unique<Surface9>());
    Surface9* s = surfaces.back().get();
    s->failures = &failures;
    s->desc.Format = format;
    s->desc.Width = w;
    s->desc.Height = h;
    s->pixels.Resize(static_cast<int>(w), static_cast<int>(h), padding);
    return s;
  }
  Surface9* renderTarget() { return surfaces.front().get(); }
  int Outstanding() const {
    int n = 0;
    for (auto& s : surfaces) n += s->refs - s->baseline;
    return n;
  }

  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** out) override {
    if (failures.Hit("GetRenderTarget") || index != 0) return kFail;
    // The caller receives its own reference and must release it, otherwise Outstanding stays at 1.
    renderTarget()->AddRef();
    *out = renderTarget();
    return 0;
  }
  HRESULT CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality,
                             BOOL lockable, IDirect3DSurface9** out, HANDLE* shared) override {
    if (failures.Hit("CreateRenderTarget")) return kFail;
    // Only a single-sample, non-lockable, unshared surface is granted.
    if (type != D3DMULTISAMPLE_NONE || quality != 0 || lockable || shared) return kFail;
    Surface9* s = Make(w, h, format, 0);
    s->baseline = 0;
    *out = s;
    return 0;
  }
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override {
    if (failures.Hit("StretchRect")) return kFail;
    if (sourceRect || destRect || filter != D3DTEXF_NONE) return kFail;
    // Storage holds one value per pixel whatever the sample type, so resolving a multisampled
    // source is a plain copy. Formats are not converted.
    static_cast<Surface9*>(dest)->pixels.CopyFrom(static_cast<Surface9*>(source)->pixels);
    return 0;
  }
  HRESULT CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out,
                                      HANDLE* shared) override {
    if (failures.Hit("CreateOffscreenPlainSurface")) return kFail;
    if (pool != D3DPOOL_SYSTEMMEM || shared) return kFail;
    // The padding makes this pitch differ from the render target's, so rows must be read at the
    // Pitch that LockRect returns.
    Surface9* s = Make(w, h, format, sysmemPadding);
    s->desc.Pool = pool;
    s->baseline = 0;
    *out = s;
    return 0;
  }
  // A multisampled target has to go through StretchRect into a single-sample surface before its
  // data can be fetched.
  HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) override {
    if (failures.Hit("GetRenderTargetData")) return kFail;
    auto* t = static_cast<Surface9*>(target);
    if (t->desc.MultiSampleType != D3DMULTISAMPLE_NONE) return kFail;  // as the runtime does
    static_cast<Surface9*>(dest)->pixels.CopyFrom(t->pixels);
    return 0;
  }
};

// --- Direct3D 11 ---

struct Texture11 : Counted<ID3D11Texture2D> {
  D3D11_TEXTURE2D_DESC desc{};
  // Tests change this to make the bound resource report itself as something other than a 2D
  // texture.
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  Pixels pixels;
  bool mapped = false;
  void GetType(D3D11_RESOURCE_DIMENSION* out) override { *out = dimension; }
  void GetDesc(D3D11_TEXTURE2D_DESC* out) override { *out = desc; }
};

struct View11 : Counted<ID3D11RenderTargetView> {
  Texture11* texture = nullptr;
  void GetResource(ID3D11Resource** out) override {
    *out = texture;
    // The reference belongs to the caller. A view without a texture hands out null.
    if (texture) texture->AddRef();
  }
};

// Bytes per channel group: formats of one family can be copied into each other.
inline int Family(DXGI_FORMAT f) {
  // Relies on the consecutive DXGI values from TYPELESS through UNORM and UNORM_SRGB to UINT.
  if (f >= DXGI_FORMAT_R8G8B8A8_TYPELESS && f <= DXGI_FORMAT_R8G8B8A8_UINT) return 1;
  if (f == DXGI_FORMAT_B8G8R8A8_UNORM || f == DXGI_FORMAT_B8G8R8A8_TYPELESS || f == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB)
    return 2;
  if (f == DXGI_FORMAT_B8G8R8X8_UNORM || f == DXGI_FORMAT_B8G8R8X8_TYPELESS || f == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB)
    return 3;
  // Any other format forms a family of its own: R16G16B16A16_FLOAT is 10 and gives 110.
  // CreateTexture2D treats 100 and above as unsupported.
  return 100 + static_cast<int>(f);
}

struct Context11 : Counted<ID3D11DeviceContext> {
  Failures* failures = nullptr;
  View11* bound = nullptr;
  // Calls the runtime would reject (its debug layer reports them; the copy does nothing).
  std::vector<std::string> invalid;
  int resolves = 0, regionCopies = 0, copies = 0, maps = 0;
  DXGI_FORMAT resolveFormat = DXGI_FORMAT_UNKNOWN;

  HRESULT Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
              D3D11_MAPPED_SUBRESOURCE* out) override {
    if (failures->Hit("Map")) return kFail;
    auto* t = static_cast<Texture11*>(resource);
    // Only a blocking read of subresource 0 of a staging texture is accepted; refused calls leave
    // maps and mapped unchanged.
    if (sub != 0 || type != D3D11_MAP_READ || flags != 0 || t->desc.Usage != D3D11_USAGE_STAGING) return kFail;
    ++maps;
    t->mapped = true;
    out->pData = t->pixels.bytes.data();
    out->RowPitch = static_cast<UINT>(t->pixels.pitch);
    out->DepthPitch = static_cast<UINT>(t->pixels.bytes.size());
    return 0;
  }
  void Unmap(ID3D11Resource* resource, UINT) override { static_cast<Texture11*>(resource)->mapped = false; }
  void CopySubresourceRegion(ID3D11Resource* dest, UINT destSub, UINT x, UINT y, UINT z, ID3D11Resource* source,
                             UINT sourceSub, const D3D11_BOX* box) override {
    // Counted before validation, so refused copies are included.
    ++regionCopies;
    auto* d = static_cast<Texture11*>(dest);
    auto* s = static_cast<Texture11*>(source);
    // Sample counts must match, so a 4-sample target cannot be copied into a 1-sample texture and
    // needs ResolveSubresource.
    if (destSub || x || y || z || sourceSub || box || s->desc.SampleDesc.Count != d->desc.SampleDesc.Count ||
        Family(s->desc.Format) != Family(d->desc.Format)) {
      invalid.push_back("CopySubresourceRegion");
      return;
    }
    d->pixels.CopyFrom(s->pixels);
  }
  void CopyResource(ID3D11Resource* dest, ID3D11Resource* source) override {
    ++copies;
    auto* d = static_cast<Texture11*>(dest);
    auto* s = static_cast<Texture11*>(source);
    if (Family(s->desc.Format) != Family(d->desc.Format) || s->desc.Width != d->desc.Width ||
        s->desc.Height != d->desc.Height || s->desc.MipLevels != d->desc.MipLevels) {
      invalid.push_back("CopyResource");
      return;
    }
    d->pixels.CopyFrom(s->pixels);
  }
  void ResolveSubresource(ID3D11Resource* dest, UINT destSub, ID3D11Resource* source, UINT sourceSub,
                          DXGI_FORMAT format) override {
    ++resolves;
    resolveFormat = format;
    auto* d = static_cast<Texture11*>(dest);
    auto* s = static_cast<Texture11*>(source);
    // A typed source can be resolved only in its exact format, while a typeless one accepts a
    // typed format of its family. UNORM_SRGB resolved as UNORM is refused; TYPELESS resolved as
    // UNORM passes.
    bool typedMismatch = s->desc.Format != format && Family(s->desc.Format) == Family(format) &&
                         s->desc.Format != DXGI_FORMAT_R8G8B8A8_TYPELESS &&
                         s->desc.Format != DXGI_FORMAT_B8G8R8A8_TYPELESS && s->desc.Format != DXGI_FORMAT_B8G8R8X8_TYPELESS;
    if (destSub || sourceSub || s->desc.SampleDesc.Count < 2 || d->desc.SampleDesc.Count != 1 ||
        d->desc.Format != format || Family(s->desc.Format) != Family(format) || typedMismatch) {
      invalid.push_back("ResolveSubresource");
      return;
    }
    d->pixels.CopyFrom(s->pixels);
  }
  void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) override {
    if (count != 1 || depth) {
      invalid.push_back("OMGetRenderTargets");
      return;
    }
    *views = bound;
    // Each successful query gives the caller a reference to release; with nothing bound it
    // receives a null view.
    if (bound) bound->AddRef();
  }
};

struct Device11 : Counted<ID3D11Device> {
  Failures failures;
  Context11 context;
  View11 view;
  std::vector<std::unique_ptr<Texture11>> textures;  // [0] is the render target
  int stagingPadding = 64;
  bool noContext = false;

  // Both pointers refer to members of this same device, so it must stay where it was constructed.
  Device11() {
    context.failures = &failures;
    context.bound = &view;
  }
  // Call it once, before any CreateTexture2D, so that the texture behind the view is also the one
  // renderTarget() returns.
  Texture11* MakeTarget(UINT w, UINT h, DXGI_FORMAT format, UINT samples) {
    textures.push_back(std::make_unique<Texture11>());
    Texture11* t = textures.back().get();
    t->desc = {w, h, 1, 1, format, {samples, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    t->pixels.Resize(static_cast<int>(w), static_cast<int>(h), 0);
    view.texture = t;
    return t;
  }
  Texture11* renderTarget() { return textures.front().get(); }
  // Covers the context, the view and every texture, but not references to the device itself.
  int Outstanding() const {
    int n = (context.refs - context.baseline) + (view.refs - view.baseline);
    for (auto& t : textures) n += t->refs - t->baseline;
    return n;
  }

  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                          ID3D11Texture2D** out) override {
    if (failures.Hit("CreateTexture2D") || initial) return kFail;
    bool staging = desc->Usage == D3D11_USAGE_STAGING;
    if (staging && (desc->CPUAccessFlags != D3D11_CPU_ACCESS_READ || desc->BindFlags)) return kFail;
    // A typeless RGBA target therefore needs a typed format for its copies.
    if (Family(desc->Format) >= 100 || desc->Format == DXGI_FORMAT_R8G8B8A8_TYPELESS) return kFail;
    textures.push_back(std::make_unique<Texture11>());
    Texture11* t = textures.back().get();
    t->desc = *desc;
    t->baseline = 0;
    // Only staging rows are padded: width 48 gives 48 * 4 + 64 = 256 bytes.
    t->pixels.Resize(static_cast<int>(desc->Width), static_cast<int>(desc->Height), staging ? stagingPadding : 0);
    *out = t;
    return 0;
  }
  void GetImmediateContext(ID3D11DeviceContext** out) override {
    // The result is ignored because this call returns no status; it only counts calls. Tests set
    // noContext to make it fail.
    failures.Hit("GetImmediateContext");
    if (noContext) {
      *out = nullptr;
      return;
    }
    context.AddRef();
    *out = &context;
  }
};

}  // namespace fakes
