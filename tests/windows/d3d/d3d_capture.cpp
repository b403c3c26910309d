// d3d_capture.cpp - drives kel.dll's screenshot exports as the host and the wrapper do, on real
// Direct3D 9 or 11 devices: each frame draws a known pattern between the begin-draw and the
// end-draw event. Writes the JPEG files and the expected pattern (PPM) for the checker, prints
// the end-draw cost of a 1920x1080 image written in 4 slices.
//
//   d3d_capture d3d9|d3d11 OUTDIR\ KEL.DLL
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <d3d11.h>
#include <d3d9.h>
#include <d3dcompiler.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The exports, as the host and the wrapper reach them.
struct Kel {
  // Bind fills these five pointers in main before the first case runs, and main returns 2 when one
  // is missing, so the cases call them without a null check. The types are written by hand:
  // GetProcAddress returns an untyped address, so the compiler can't notice a signature that
  // differs from the DLL's.
  void (*UnitySetGraphicsDevice)(void*, int32_t, int32_t);
  void (*Setups)(int32_t, int32_t, int32_t, int32_t, int32_t, const char*);
  void (*SetEventId)(int32_t, int32_t, int32_t, int32_t, int32_t);
  void (*UnityRenderEvent)(int32_t);
  bool (*ScreenshotSuccess)(const char*);
} kel;

// SetEventId registers these numbers and UnityRenderEvent sends them back, so both calls must use
// the same ones.
enum { kInit = 1, kBegin = 2, kEnd = 3 };
// With 16 by 12 cells CellColour stays within a byte: red 30 to 225, green 30 to 217, blue 220
// down to 64. More cells would need smaller steps.
constexpr int kCellsX = 16, kCellsY = 12;

// Joined to file names by plain concatenation, so it must end in a backslash.
std::string g_out;
int g_failures = 0;

// A failed check is counted and the run goes on, so one run reports every failure it meets; main
// turns the count into the exit code.
void Check(bool ok, const char* what, const std::string& name) {
  if (!ok) {
    std::printf("FAIL %s: %s\n", name.c_str(), what);
    ++g_failures;
  }
}

// A grid of flat cells whose red grows to the right, green downwards, blue falls with both.
void CellColour(int x, int y, int w, int h, int rgb[3]) {
  // Multiplying before dividing keeps the cell borders exact: at w = 256, x = 15 gives 240 / 256 =
  // 0 and x = 16 gives 256 / 256 = 1. The shader and the Direct3D 9 rectangles must round the same
  // way.
  int cx = x * kCellsX / w, cy = y * kCellsY / h;
  rgb[0] = 30 + cx * 13;
  rgb[1] = 30 + cy * 17;
  rgb[2] = 220 - cx * 6 - cy * 6;
}

// What an 8-bit sRGB target stores for a shader output of v / 255.
int SrgbEncode(int v) {
  double l = v / 255.0;
  // Example: v = 30 gives l = 0.118 and e = 0.378, stored as 96. The straight part of the curve
  // applies to v = 0 alone, since 1 / 255 is already above its limit.
  double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return static_cast<int>(e * 255.0 + 0.5);
}

void WriteExpected(const std::string& name, int w, int h, bool srgb) {
  // Binary mode matters: in text mode Windows would write each pixel byte of value 10 as two bytes
  // and shift the rest of the image.
  std::FILE* f = std::fopen((g_out + name + ".ppm").c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int c[3];
      CellColour(x, y, w, h, c);
      for (int i = 0; i < 3; ++i) row[x * 3 + i] = static_cast<unsigned char>(srgb ? SrgbEncode(c[i]) : c[i]);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

bool JpegComplete(const std::string& name) {
  std::FILE* f = std::fopen((g_out + name + ".jpg").c_str(), "rb");
  if (!f) return false;
  unsigned char tail[2] = {0, 0};
  // Looks for the JPEG end marker, FF D9, in the last two bytes and doesn't decode the image. A
  // file shorter than two bytes fails the seek or the read and counts as incomplete.
  bool ok = std::fseek(f, -2, SEEK_END) == 0 && std::fread(tail, 1, 2, f) == 2;
  std::fclose(f);
  return ok && tail[0] == 0xFF && tail[1] == 0xD9;
}

double Millis(LARGE_INTEGER a, LARGE_INTEGER b) {
  // The counter's frequency is fixed while the system runs, so one query serves all calls. At
  // 10,000,000 ticks a second, 25,000 ticks come to 2.5 ms.
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count yields the upper of
// the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A device-specific frame: draw the pattern into the bound target; present if there is a chain.
struct Renderer {
  virtual ~Renderer() = default;
  virtual void Draw() = 0;
  // The Direct3D 11 renderer keeps this empty version, as it draws into a texture and has no swap
  // chain.
  virtual void Present() {}
};

// One screenshot through the exports: request, then frames until it is written. The file must
// be whole exactly at the end-draw of the last slice: h / fw rows a slice, the ceiling of
// h / rows slices, the first of them one frame after the capture.
void CaptureCase(Renderer& r, void* device, int deviceType, const std::string& name, int w, int h, int fw,
                 bool srgb = false) {
  // Size, folder, device and event ids are all handed over before kInit is sent, and the request
  // follows it.
  kel.Setups(w, h, 0, 0, fw, g_out.c_str());
  kel.UnitySetGraphicsDevice(device, deviceType, 0);
  kel.SetEventId(kInit, kBegin, kEnd, 0, 5);
  kel.UnityRenderEvent(kInit);
  WriteExpected(name, w, h, srgb);
  // fw must lie between 1 and h, or a division by zero follows. The division can leave a short
  // last slice: h = 192 with fw = 7 gives 27 rows a slice, 7 slices cover 189 rows, and the last 3
  // rows need an eighth.
  const int rows = h / fw, slices = (h + rows - 1) / rows;
  Check(kel.ScreenshotSuccess(name.c_str()), "request refused", name);
  // Frame 1 captures and frames 2 to slices + 1 write one slice each. With 4 slices the file must
  // be incomplete after frames 1 to 4 and whole after frame 5.
  for (int frame = 1; frame <= slices + 1; ++frame) {
    kel.UnityRenderEvent(kBegin);
    r.Draw();
    kel.UnityRenderEvent(kEnd);
    r.Present();
    if (frame <= slices) Check(!JpegComplete(name), "file complete too early", name);
  }
  Check(JpegComplete(name), "file not complete after the last slice", name);
  // Being accepted shows that the controller is free again. No frames follow for this request; the
  // next case begins with Setups and kInit before it asks for its own image.
  Check(kel.ScreenshotSuccess("probe"), "controller not idle after the last slice", name);
  std::printf("%s: %dx%d, fw %d, %d slices, written\n", name.c_str(), w, h, fw, slices);
}

// A host that reports a null device of the API: no screenshots, and the events do nothing.
void NullDeviceCase(int deviceType) {
  const std::string name = "null_device";
  kel.Setups(64, 64, 0, 0, 1, g_out.c_str());
  kel.UnitySetGraphicsDevice(nullptr, deviceType, 1);
  kel.SetEventId(kInit, kBegin, kEnd, 0, 5);
  kel.UnityRenderEvent(kInit);
  Check(!kel.ScreenshotSuccess(name.c_str()), "request taken without a device", name);
  // With fw = 1 an image needs two frames, one to capture and one to write, so three are enough
  // for a wrongly taken request to show up as a file.
  for (int frame = 0; frame < 3; ++frame) {
    kel.UnityRenderEvent(kBegin);
    kel.UnityRenderEvent(kEnd);
  }
  std::FILE* f = std::fopen((g_out + name + ".jpg").c_str(), "rb");
  Check(f == nullptr, "a file was written without a device", name);
  if (f) std::fclose(f);
  std::printf("%s: refused, events did nothing\n", name.c_str());
}

// True for a folder as well as a file, since both have attributes.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Files that cannot be opened: a missing folder, or a folder in the file's place, refuses the request, and
// the controller takes the next one; asking leaves no file behind.
void UnopenableFileCase(Renderer& r, void* device, int deviceType, int w, int h) {
  const std::string name = "unopenable";
  // Nothing here creates the "missing" folder, so the file can't be opened in it.
  kel.Setups(w, h, 0, 0, 1, (g_out + "missing\\").c_str());
  kel.UnitySetGraphicsDevice(device, deviceType, 0);
  kel.SetEventId(kInit, kBegin, kEnd, 0, 5);
  kel.UnityRenderEvent(kInit);
  Check(!kel.ScreenshotSuccess(name.c_str()), "request into a missing folder taken", name);

  // Only the folder changes; the device and the event ids given above stay in use.
  kel.Setups(w, h, 0, 0, 1, g_out.c_str());
  kel.UnityRenderEvent(kInit);
  const std::string locked = g_out + name + ".jpg";
  CreateDirectoryA(locked.c_str(), nullptr);  // the file's name taken by a folder
  Check(!kel.ScreenshotSuccess(name.c_str()), "request onto a folder taken", name);
  // The name must be free again before the next request, which uses the same file.
  RemoveDirectoryA(locked.c_str());

  Check(kel.ScreenshotSuccess(name.c_str()), "request refused after a refusal", name);
  Check(!FileExists(locked), "asking left a file before the capture", name);
  // One slice is due with fw = 1, so the second frame should finish the file and the third is
  // spare.
  for (int frame = 0; frame < 3; ++frame) {
    kel.UnityRenderEvent(kBegin);
    r.Draw();
    kel.UnityRenderEvent(kEnd);
    r.Present();
  }
  Check(JpegComplete(name), "file not written after the refusals", name);
  std::printf("%s: refused in a missing folder and onto a folder, then written\n", name.c_str());
}

// The median cost one end-draw adds while a w x h image is written with fw slices, against
// end-draws with nothing to do.
void MeasureEndDraw(Renderer& r, void* device, int deviceType, const char* api, int w, int h) {
  const int fw = 4, shots = 7;
  // SetEventId isn't called here: the ids registered by the cases run before, at the least
  // NullDeviceCase, are still in force.
  kel.Setups(w, h, 0, 0, fw, g_out.c_str());
  kel.UnitySetGraphicsDevice(device, deviceType, 0);
  kel.UnityRenderEvent(kInit);
  std::vector<double> idle, capture, copy, slice;
  LARGE_INTEGER t0, t1;
  for (int shot = 0; shot < shots; ++shot) {
    // No request is open in these frames, so they give the base cost. The clock runs around the
    // end-draw event alone, leaving out Draw and Present, and it measures time on this thread, not
    // the GPU's.
    for (int i = 0; i < 3; ++i) {
      kel.UnityRenderEvent(kBegin);
      r.Draw();
      QueryPerformanceCounter(&t0);
      kel.UnityRenderEvent(kEnd);
      QueryPerformanceCounter(&t1);
      r.Present();
      idle.push_back(Millis(t0, t1));
    }
    std::string name = std::string("perf_") + api;
    kel.ScreenshotSuccess(name.c_str());
    // One capture frame plus fw slices is right only while h divides evenly by fw: 1080 / 4 = 270
    // rows makes exactly 4 slices. With a remainder there would be more slices than this loop has
    // frames.
    for (int frame = 0; frame <= fw; ++frame) {
      QueryPerformanceCounter(&t0);
      kel.UnityRenderEvent(kBegin);
      QueryPerformanceCounter(&t1);
      // The begin-draw after the capture frame is timed on its own, because its copy would not
      // show in the end-draw figures.
      if (frame == 1) copy.push_back(Millis(t0, t1));
      r.Draw();
      QueryPerformanceCounter(&t0);
      kel.UnityRenderEvent(kEnd);
      QueryPerformanceCounter(&t1);
      r.Present();
      (frame == 0 ? capture : slice).push_back(Millis(t0, t1));
    }
    Check(JpegComplete(name), "timed image not complete", name);
  }
  std::printf(
      "end-draw cost %s %dx%d fw=%d: median %.2f ms per slice (idle end-draw %.3f ms, capture %.2f ms, "
      "copy at begin-draw %.2f ms; %zu slices)\n",
      api, w, h, fw, Median(slice), Median(idle), Median(capture), Median(copy), slice.size());
}

// --- Direct3D 9: the back buffer, drawn with rectangle clears ---

struct D3D9Renderer : Renderer {
  // Borrowed: RunD3D9 creates the device and releases it after the renderer's last use.
  IDirect3DDevice9* device;
  int w, h;
  D3D9Renderer(IDirect3DDevice9* d, int width, int height) : device(d), w(width), h(height) {}
  void Draw() override {
    device->BeginScene();
    for (int cy = 0; cy < kCellsY; ++cy)
      for (int cx = 0; cx < kCellsX; ++cx) {
        // The pixels of cell (cx, cy): x with x * kCellsX / w == cx.
        D3DRECT rect{(cx * w + kCellsX - 1) / kCellsX, (cy * h + kCellsY - 1) / kCellsY,
                     ((cx + 1) * w + kCellsX - 1) / kCellsX, ((cy + 1) * h + kCellsY - 1) / kCellsY};
        int c[3];
        // The rectangle's bounds are rounded up, so its top left pixel already belongs to the cell
        // and gives the colour for all of it. At w = 100, cell 1 would start at x = 7, since 7 *
        // 16 / 100 = 1 while 6 * 16 / 100 = 0.
        CellColour(rect.x1, rect.y1, w, h, c);
        device->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_XRGB(c[0], c[1], c[2]), 1.0f, 0);
      }
    device->EndScene();
  }
  void Present() override { device->Present(nullptr, nullptr, nullptr, nullptr); }
};

IDirect3DDevice9* CreateD3D9(HWND window, int w, int h) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return nullptr;
  D3DPRESENT_PARAMETERS pp{};
  // The back buffer's size is set here and doesn't follow the 640x480 window, so the 1920x1080
  // measurement works in the same window.
  pp.BackBufferWidth = w;
  pp.BackBufferHeight = h;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  // Discard leaves the back buffer undefined after Present, so each frame draws all cells anew and
  // the end-draw event has to come before Present.
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  // Present doesn't wait for the vertical blank.
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  HRESULT hr =
      d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  // The device keeps its own reference to this object, so it can go whether or not the creation
  // succeeded.
  d3d->Release();
  if (FAILED(hr)) std::printf("CreateDevice failed: 0x%08lx\n", static_cast<unsigned long>(hr));
  return SUCCEEDED(hr) ? device : nullptr;
}

int RunD3D9(HWND window) {
  const int w = 256, h = 192;
  IDirect3DDevice9* device = CreateD3D9(window, w, h);
  if (!device) return 2;
  D3D9Renderer r(device, w, h);
  CaptureCase(r, device, 1, "d3d9_backbuffer", w, h, 4);
  // The uneven split: seven slices of 27 rows and one of 3.
  CaptureCase(r, device, 1, "d3d9_backbuffer_fw7", w, h, 7);
  UnopenableFileCase(r, device, 1, w, h);
  // No event is sent between this release and the UnitySetGraphicsDevice call in MeasureEndDraw,
  // which hands over the new device.
  device->Release();

  IDirect3DDevice9* big = CreateD3D9(window, 1920, 1080);
  if (!big) return 2;
  D3D9Renderer rb(big, 1920, 1080);
  MeasureEndDraw(rb, big, 1, "d3d9", 1920, 1080);
  big->Release();
  return 0;
}

// --- Direct3D 11: our own render targets, drawn with a full-screen triangle ---

using CompileFn = decltype(&D3DCompile);

struct D3D11Renderer : Renderer {
  // The context lasts for the whole run; the view and the shaders belong to one target and are
  // replaced through ReleaseTarget and MakeTarget.
  ID3D11DeviceContext* context = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  int w = 0, h = 0;
  void Draw() override {
    // The whole pipeline state is set again in each frame, so drawing doesn't depend on what the
    // events leave bound.
    D3D11_VIEWPORT viewport{0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1};
    context->RSSetViewports(1, &viewport);
    context->OMSetRenderTargets(1, &view, nullptr);
    context->IASetInputLayout(nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vs, nullptr, 0);
    context->PSSetShader(ps, nullptr, 0);
    // No vertex buffer is bound: the vertex shader turns ids 0, 1 and 2 into (-1, 1), (3, 1) and
    // (-1, -3). That triangle covers the whole target, and its clockwise order passes the default
    // culling.
    context->Draw(3, 0);
  }
};

// Returns a blob the caller releases, or null after printing the compiler's message.
ID3DBlob* Compile(CompileFn compile, const std::string& source, const char* entry, const char* target) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = compile(source.data(), source.size(), "pattern", nullptr, nullptr, entry, target, 0, 0, &code, &errors);
  if (FAILED(hr)) {
    std::printf("D3DCompile %s failed: %s\n", entry,
                errors ? static_cast<const char*>(errors->GetBufferPointer()) : "(no message)");
    if (code) code->Release();
    code = nullptr;
  }
  // Warnings can fill this blob even when the compilation succeeds.
  if (errors) errors->Release();
  return code;
}

// The same cells as CellColour, computed per pixel.
bool MakeShaders(ID3D11Device* device, CompileFn compile, D3D11Renderer& r) {
  // The target's size is written into the source, so shaders fit one size only. A pixel's position
  // is its centre, such as 16.5; the cast to int drops the half, and the cell division then
  // matches CellColour.
  char source[1024];
  std::snprintf(source, sizeof source,
                "float4 vs(uint id : SV_VertexID) : SV_Position {\n"
                "  float2 p = float2((id & 1) * 2, id & 2);\n"
                "  return float4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);\n"
                "}\n"
                "float4 ps(float4 pos : SV_Position) : SV_Target {\n"
                "  int cx = (int)pos.x * %d / %d;\n"
                "  int cy = (int)pos.y * %d / %d;\n"
                "  return float4(30 + cx * 13, 30 + cy * 17, 220 - cx * 6 - cy * 6, 255) / 255.0;\n"
                "}\n",
                kCellsX, r.w, kCellsY, r.h);
  ID3DBlob* vsCode = Compile(compile, source, "vs", "vs_4_0");
  ID3DBlob* psCode = Compile(compile, source, "ps", "ps_4_0");
  bool ok =
      vsCode && psCode &&
      SUCCEEDED(device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &r.vs)) &&
      SUCCEEDED(device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &r.ps));
  // The shader objects don't need the bytecode once created. If one of them failed, the other
  // stays in r for ReleaseTarget.
  if (vsCode) vsCode->Release();
  if (psCode) psCode->Release();
  return ok;
}

// A render target of the given format and sample count, bound with the pattern shaders.
bool MakeTarget(ID3D11Device* device, CompileFn compile, DXGI_FORMAT format, UINT samples, int w, int h,
                D3D11Renderer& r, ID3D11Texture2D** texture) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = w;
  desc.Height = h;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  // With 4 samples the pixel shader still runs once per pixel, so all samples of a pixel agree and
  // resolving them keeps the cell's exact colour.
  desc.SampleDesc.Count = samples;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, texture))) return false;
  // Without a description the view takes the texture's format; for the sRGB format this makes the
  // hardware encode on writing, which SrgbEncode mirrors.
  if (FAILED(device->CreateRenderTargetView(*texture, nullptr, &r.view))) return false;
  // Must precede MakeShaders, which puts the size into the shader source.
  r.w = w;
  r.h = h;
  return MakeShaders(device, compile, r);
}

void ReleaseTarget(D3D11Renderer& r, ID3D11Texture2D* texture) {
  // Unbinding first drops the context's own reference to the view. The null checks let this clean
  // up a half-made target, and the nulls set below keep a later failed MakeTarget from releasing
  // the same objects twice.
  r.context->OMSetRenderTargets(0, nullptr, nullptr);
  if (r.view) r.view->Release();
  if (r.vs) r.vs->Release();
  if (r.ps) r.ps->Release();
  if (texture) texture->Release();
  r.view = nullptr;
  r.vs = nullptr;
  r.ps = nullptr;
}

int RunD3D11() {
  HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
  auto compile =
      compiler ? reinterpret_cast<CompileFn>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile"))) : nullptr;
  if (!compile) {
    std::printf("no D3DCompile\n");
    return 2;
  }
  ID3D11Device* device = nullptr;
  D3D11Renderer r;
  D3D_FEATURE_LEVEL level;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                 &level, &r.context);
  if (FAILED(hr)) {
    std::printf("D3D11CreateDevice failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 2;
  }
  struct Case {
    const char* name;
    DXGI_FORMAT format;
    UINT samples;
    int fw;
    bool srgb;
  } cases[] = {
      {"d3d11_msaa4_rgba", DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, false},
      {"d3d11_single_rgba", DXGI_FORMAT_R8G8B8A8_UNORM, 1, 3, false},
      {"d3d11_single_bgra", DXGI_FORMAT_B8G8R8A8_UNORM, 1, 2, false},
      {"d3d11_msaa4_bgra_srgb", DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, 5, true},
  };
  // A target that can't be made counts as a failure, and the remaining formats are still tried. At
  // 192 rows these fw values give 4, 3, 2 and 6 slices, the last one holding 2 rows.
  for (const Case& c : cases) {
    ID3D11Texture2D* texture = nullptr;
    if (!MakeTarget(device, compile, c.format, c.samples, 256, 192, r, &texture)) {
      Check(false, "target or shaders not made", c.name);
      ReleaseTarget(r, texture);
      continue;
    }
    CaptureCase(r, device, 2, c.name, 256, 192, c.fw, c.srgb);
    ReleaseTarget(r, texture);
  }
  ID3D11Texture2D* texture = nullptr;
  if (MakeTarget(device, compile, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1920, 1080, r, &texture))
    MeasureEndDraw(r, device, 2, "d3d11", 1920, 1080);
  ReleaseTarget(r, texture);
  r.context->Release();
  device->Release();
  return 0;
}

// T is deduced from the field passed in, so the address takes on the field's signature.
template <typename T>
bool Bind(HMODULE dll, T& fn, const char* name) {
  fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (!fn) std::printf("kel.dll lacks %s\n", name);
  return fn != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: d3d_capture d3d9|d3d11 OUTDIR\\ KEL.DLL\n");
    return 2;
  }
  std::string api = argv[1];
  g_out = argv[2];
  // Never unloaded, so the pointers in kel stay valid until the process ends.
  HMODULE dll = LoadLibraryA(argv[3]);
  if (!dll) {
    std::printf("cannot load %s: error %lu\n", argv[3], GetLastError());
    return 2;
  }
  if (!Bind(dll, kel.UnitySetGraphicsDevice, "UnitySetGraphicsDevice") || !Bind(dll, kel.Setups, "Setups") ||
      !Bind(dll, kel.SetEventId, "SetEventId") || !Bind(dll, kel.UnityRenderEvent, "UnityRenderEvent") ||
      !Bind(dll, kel.ScreenshotSuccess, "ScreenshotSuccess"))
    return 2;

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "kel_d3d_capture";
  RegisterClassA(&wc);
  HWND window = CreateWindowA(wc.lpszClassName, "kel capture", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (!window) {
    std::printf("no window\n");
    return 2;
  }
  ShowWindow(window, SW_SHOWNOACTIVATE);

  // Runs before the library has been given a real device.
  NullDeviceCase(api == "d3d9" ? 1 : 2);
  int rc = api == "d3d9" ? RunD3D9(window) : api == "d3d11" ? RunD3D11() : 2;
  DestroyWindow(window);
  std::fflush(stdout);
  // A setup error, 2, takes precedence over failed checks, 1.
  return rc != 0 ? rc : g_failures != 0 ? 1 : 0;
}
