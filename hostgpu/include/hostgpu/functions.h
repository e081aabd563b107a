// CUDA's device functions that the host runtime gives exactly: each gives the bits CUDA
// documents for it, on the lanes and on the fibers alike. A function missing here is a
// compile error naming it, never a silent stand-in (a `min` on doubles once chose the
// int overload and truncated).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// ---- min and max, overloaded as CUDA overloads them ----------------------------------
// Mixed signed and unsigned arguments compare as unsigned, mixed float and double as
// double, as CUDA's own overloads do.
inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline unsigned int min(int a, unsigned int b) { return min(static_cast<unsigned int>(a), b); }
inline unsigned int max(int a, unsigned int b) { return max(static_cast<unsigned int>(a), b); }
inline unsigned int min(unsigned int a, int b) { return min(a, static_cast<unsigned int>(b)); }
inline unsigned int max(unsigned int a, int b) { return max(a, static_cast<unsigned int>(b)); }
inline long long min(long long a, long long b) { return a < b ? a : b; }
inline long long max(long long a, long long b) { return a > b ? a : b; }
inline unsigned long long min(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
inline unsigned long long max(unsigned long long a, unsigned long long b) { return a > b ? a : b; }
inline unsigned long long min(long long a, unsigned long long b) { return min(static_cast<unsigned long long>(a), b); }
inline unsigned long long max(long long a, unsigned long long b) { return max(static_cast<unsigned long long>(a), b); }
inline unsigned long long min(unsigned long long a, long long b) { return min(a, static_cast<unsigned long long>(b)); }
inline unsigned long long max(unsigned long long a, long long b) { return max(a, static_cast<unsigned long long>(b)); }
// long is 64 bits on the platforms the runtime builds for.
inline long min(long a, long b) { return a < b ? a : b; }
inline long max(long a, long b) { return a > b ? a : b; }
inline unsigned long min(unsigned long a, unsigned long b) { return a < b ? a : b; }
inline unsigned long max(unsigned long a, unsigned long b) { return a > b ? a : b; }

namespace hostgpu {
// As CUDA's fminf/fmaxf: a NaN argument gives the other one; two NaNs give the canonical NaN
// (0x7fffffff). -0 counts as below +0, so the result never depends on the order of the
// arguments (the GPU's min and max instructions order zeros this way).
template <class F>
inline F canonicalNaN();
template <>
inline float canonicalNaN<float>() {
  const uint32_t bits = 0x7fffffffu;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
template <>
inline double canonicalNaN<double>() {
  const uint64_t bits = 0x7fffffffffffffffull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
template <class F>
inline F minNumber(F a, F b) {
  if (a != a) return b != b ? canonicalNaN<F>() : b;
  if (b != b) return a;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class F>
inline F maxNumber(F a, F b) {
  if (a != a) return b != b ? canonicalNaN<F>() : b;
  if (b != b) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
}  // namespace hostgpu

inline float min(float a, float b) { return hostgpu::minNumber(a, b); }
inline float max(float a, float b) { return hostgpu::maxNumber(a, b); }
inline double min(double a, double b) { return hostgpu::minNumber(a, b); }
inline double max(double a, double b) { return hostgpu::maxNumber(a, b); }
inline double min(float a, double b) { return hostgpu::minNumber(static_cast<double>(a), b); }
inline double max(float a, double b) { return hostgpu::maxNumber(static_cast<double>(a), b); }
inline double min(double a, float b) { return hostgpu::minNumber(a, static_cast<double>(b)); }
inline double max(double a, float b) { return hostgpu::maxNumber(a, static_cast<double>(b)); }

// ---- bits ------------------------------------------------------------------------------
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline unsigned int __brev(unsigned int x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}

inline unsigned int __float_as_uint(float x) {
  unsigned int u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline int __float_as_int(float x) {
  int i;
  std::memcpy(&i, &x, sizeof i);
  return i;
}
inline float __uint_as_float(unsigned int u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
inline float __int_as_float(int i) {
  float x;
  std::memcpy(&x, &i, sizeof x);
  return x;
}

// ---- fast float functions --------------------------------------------------------------
// __fdividef as CUDA documents its special case: for 2^126 < |y| < 2^128 the result is 0
// (NaN when x is infinite). Elsewhere this is the correctly rounded quotient, one of the
// values within the device's documented 2 ulp, not necessarily the GPU's own.
inline float __fdividef(float x, float y) {
  const float magnitude = std::fabs(y);
  if (magnitude > 0x1p126f && magnitude < INFINITY) return std::isinf(x) ? NAN : x * 0.0f / y;
  return x / y;
}
// Clamped to [0, 1]; NaN gives 0.
inline float __saturatef(float x) {
  if (!(x > 0.0f)) return 0.0f;
  return x < 1.0f ? x : 1.0f;
}

// The device's fast reciprocal square root, here correctly rounded twice: sqrt, then 1/x.
inline float rsqrtf(float x) { return 1.0f / std::sqrt(x); }

// ---- loads -----------------------------------------------------------------------------
// Through the read-only cache on a GPU; a plain load here.
template <class T>
inline T __ldg(const T* p) {
  return *p;
}

// A warp is 32 threads on every NVIDIA GPU so far; the runtime has no warp-level operations
// (shuffles, votes within a warp), so this only sizes things.
constexpr int warpSize = 32;
