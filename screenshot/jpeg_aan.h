// jpeg_aan.h - one 8-point pass of the forward DCT (AAN factorisation), written once for every
// lane width: Ops gives the type V and its add, sub and mulhi (16-bit lanes, high half of the
// signed product). Instantiated with types local to each file, so each instruction set keeps
// its own copy.
#pragma once
#include <cstdint>

namespace kel::jpeg {

// Multipliers as 16-bit fractions: x * f is x + mulhi(x, f - 65536) for f >= 0.5.
constexpr int16_t k0_382 = 25080;   // 0.382683433
constexpr int16_t k0_541 = -30068;  // 0.541196100 - 1
constexpr int16_t k0_707 = -19195;  // 0.707106781 - 1
constexpr int16_t k0_306 = 20091;   // 1.306562965 - 1

// In place; output k is the k-th coefficient times 2*sqrt(2)*s(k), s(0) = 1,
// s(k) = sqrt(2)*cos(k*pi/16).
template <class Ops, class V>
inline void aan8(V* d) {
  V t0 = Ops::add(d[0], d[7]), t7 = Ops::sub(d[0], d[7]);
  V t1 = Ops::add(d[1], d[6]), t6 = Ops::sub(d[1], d[6]);
  V t2 = Ops::add(d[2], d[5]), t5 = Ops::sub(d[2], d[5]);
  V t3 = Ops::add(d[3], d[4]), t4 = Ops::sub(d[3], d[4]);
  // Even part.
  V t10 = Ops::add(t0, t3), t13 = Ops::sub(t0, t3);
  V t11 = Ops::add(t1, t2), t12 = Ops::sub(t1, t2);
  d[0] = Ops::add(t10, t11);
  d[4] = Ops::sub(t10, t11);
  V s = Ops::add(t12, t13);
  V z1 = Ops::add(s, Ops::mulhi(s, k0_707));
  d[2] = Ops::add(t13, z1);
  d[6] = Ops::sub(t13, z1);
  // Odd part.
  t10 = Ops::add(t4, t5);
  t11 = Ops::add(t5, t6);
  t12 = Ops::add(t6, t7);
  V z5 = Ops::mulhi(Ops::sub(t10, t12), k0_382);
  V z2 = Ops::add(Ops::add(t10, Ops::mulhi(t10, k0_541)), z5);
  V z4 = Ops::add(Ops::add(t12, Ops::mulhi(t12, k0_306)), z5);
  V z3 = Ops::add(t11, Ops::mulhi(t11, k0_707));
  V z11 = Ops::add(t7, z3), z13 = Ops::sub(t7, z3);
  d[5] = Ops::add(z13, z2);
  d[3] = Ops::sub(z13, z2);
  d[1] = Ops::add(z11, z4);
  d[7] = Ops::sub(z11, z4);
}

}  // namespace kel::jpeg
