// d3d_shim.h - the part of the Direct3D 9 and 11 interfaces the read-back workers use, for
// builds without Direct3D (Linux), where the workers run against test doubles.
#pragma once
#if defined(_WIN32)
#error "d3d_shim.h stands in for Direct3D only where the real headers do not exist"
#endif
#include <cstdint>

// Declares the small part of COM, Direct3D 9 and Direct3D 11 that the read-back workers call, so
// they compile unchanged without the Windows headers. The interfaces are purely abstract: a test
// double derives from them and supplies the behaviour, while the workers see the familiar names,
// signatures and constants. Compatibility is at source level only, because methods are left out
// and the virtual tables therefore differ from the real ones.
typedef int32_t HRESULT;
typedef uint32_t UINT;
// Fixed-width types matter here: long has 64 bits on 64-bit Linux, while the Windows LONG, ULONG
// and DWORD have 32.
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t INT;
typedef int32_t LONG;
typedef int BOOL;
typedef void* HANDLE;

#ifndef SUCCEEDED
// The sign bit alone decides. 0x80004005 casts to -2147467259 and fails, while 0 and positive
// codes such as 1 succeed.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif
#ifndef FALSE
#define FALSE 0
#define TRUE 1
#endif

struct RECT {
  LONG left, top, right, bottom;
};

struct IUnknown {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so deleting through an IUnknown pointer does not compile; holders give an object up
  // with Release.
  virtual ~IUnknown() = default;
};

// Direct3D 9.

enum D3DFORMAT : uint32_t {
  // D3D9PixelOrder accepts 21, 22, 32 and 33. The remaining values give it formats to refuse, such
  // as D3DFMT_A2R10G10B10, which also takes four bytes but packs 10-bit colour channels.
  D3DFMT_UNKNOWN = 0,
  D3DFMT_R8G8B8 = 20,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_R5G6B5 = 23,
  D3DFMT_A2B10G10R10 = 31,
  D3DFMT_A8B8G8R8 = 32,
  D3DFMT_X8B8G8R8 = 33,
  D3DFMT_A2R10G10B10 = 35,
  D3DFMT_A16B16G16R16F = 113,
};
enum D3DRESOURCETYPE : uint32_t { D3DRTYPE_SURFACE = 1 };
// GetRenderTargetData needs a destination in D3DPOOL_SYSTEMMEM, which is why the worker creates
// its readable surface there.
enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DMULTISAMPLE_TYPE : uint32_t { D3DMULTISAMPLE_NONE = 0, D3DMULTISAMPLE_4_SAMPLES = 4 };
enum D3DTEXTUREFILTERTYPE : uint32_t { D3DTEXF_NONE = 0 };
constexpr DWORD D3DLOCK_READONLY = 0x10;

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};

struct D3DLOCKED_RECT {
  // Bytes from one row to the next, which can be more than Width times the pixel size.
  INT Pitch;
  void* pBits;
};

struct IDirect3DSurface9 : IUnknown {
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  // A null rect locks the whole surface; each successful lock needs an UnlockRect.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};

struct IDirect3DDevice9 : IUnknown {
  // Methods that return an interface through a double pointer give the caller a reference to
  // release.
  virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                     D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,
                                     IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // Source and destination must agree in size and format, and the source must not be multisampled.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) = 0;
  // Copying a multisampled source to a single-sample target resolves it, which prepares the frame
  // for GetRenderTargetData.
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                              IDirect3DSurface9* dest, const RECT* destRect,
                              D3DTEXTUREFILTERTYPE filter) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* shared) = 0;
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
};

// Direct3D 11.

enum DXGI_FORMAT : uint32_t {
  // These names list channels in memory order, unlike the D3DFORMAT ones: R8G8B8A8 has red in its
  // first byte, whereas D3DFMT_A8R8G8B8 has blue there.
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_R10G10B10A2_UNORM = 24,
  DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
  DXGI_FORMAT_R8G8B8A8_UINT = 30,
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_B8G8R8X8_UNORM = 88,
  DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
  DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
  DXGI_FORMAT_B8G8R8X8_TYPELESS = 92,
  DXGI_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
};

struct DXGI_SAMPLE_DESC {
  // 1 means no multisampling; CaptureFrame resolves for anything above it.
  UINT Count;
  UINT Quality;
};

enum D3D11_USAGE : uint32_t {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};
// Single bits meant to be combined, so the descriptor stores them in a plain UINT.
enum D3D11_CPU_ACCESS_FLAG : uint32_t { D3D11_CPU_ACCESS_WRITE = 0x10000, D3D11_CPU_ACCESS_READ = 0x20000 };
enum D3D11_BIND_FLAG : uint32_t { D3D11_BIND_SHADER_RESOURCE = 0x8, D3D11_BIND_RENDER_TARGET = 0x20 };
enum D3D11_MAP : uint32_t { D3D11_MAP_READ = 1 };
// Tells which concrete texture or buffer type an ID3D11Resource may be cast to.
enum D3D11_RESOURCE_DIMENSION : uint32_t {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

// Incomplete types are enough, because the workers pass only null pointers to them.
struct D3D11_SUBRESOURCE_DATA;
struct D3D11_BOX;

struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  // Unsigned byte distance between rows, where the Direct3D 9 Pitch is signed.
  UINT RowPitch;
  UINT DepthPitch;
};

// Adds nothing, but keeps the inheritance chain that lets a texture pointer convert to
// ID3D11Resource.
struct ID3D11DeviceChild : IUnknown {};

struct ID3D11Resource : ID3D11DeviceChild {
  virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
  virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
  // Adds a reference to the resource, independent of the view's own lifetime.
  virtual void GetResource(ID3D11Resource** resource) = 0;
};
struct ID3D11RenderTargetView : ID3D11View {};
struct ID3D11DepthStencilView : ID3D11View {};

struct ID3D11DeviceContext : ID3D11DeviceChild {
  virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  // A null box copies the entire source subresource.
  virtual void CopySubresourceRegion(ID3D11Resource* dest, UINT destSubresource, UINT x, UINT y, UINT z,
                                     ID3D11Resource* source, UINT sourceSubresource,
                                     const D3D11_BOX* box) = 0;
  virtual void CopyResource(ID3D11Resource* dest, ID3D11Resource* source) = 0;
  virtual void ResolveSubresource(ID3D11Resource* dest, UINT destSubresource, ID3D11Resource* source,
                                  UINT sourceSubresource, DXGI_FORMAT format) = 0;
  // Every view returned carries a new reference; a null depthStencil skips that output.
  virtual void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views,
                                  ID3D11DepthStencilView** depthStencil) = 0;
};

struct ID3D11Device : IUnknown {
  virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                  ID3D11Texture2D** texture) = 0;
  // Returns the device's one immediate context with a reference added, so repeated calls need
  // matching releases.
  virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
};
