// export.h - how kel's C entry points are exported.
#pragma once
#include <cstdint>

#if defined(_WIN32)
#define KEL_EXPORT extern "C" __declspec(dllexport)
// The three host entry points are stdcall; the 32-bit DLL exports them under their
// decorated names through plugin/kel_x86.def, the 64-bit one plainly.
#if defined(_M_IX86) || defined(__i386__)
#define KEL_STDCALL_EXPORT extern "C"
#else
#define KEL_STDCALL_EXPORT extern "C" __declspec(dllexport)
#endif
#define KEL_STDCALL __stdcall
#else
#define KEL_EXPORT extern "C" __attribute__((visibility("default")))
#define KEL_STDCALL_EXPORT KEL_EXPORT
#define KEL_STDCALL
#endif
