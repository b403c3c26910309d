// cpu_features.h - instruction sets beyond the build's baseline, asked of the processor at run time.
#pragma once

namespace kel::platform {

// AVX2 with the operating system saving its registers (the compiler's CPU model checks both).
inline bool CpuHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace kel::platform
