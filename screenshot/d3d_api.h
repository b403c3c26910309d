// d3d_api.h - the Direct3D 9 and 11 declarations the workers compile against.
#pragma once
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <d3d9.h>
#include <d3d11.h>
#else
#include "screenshot/d3d_shim.h"
#endif
