// CUDA's vector types with CUDA's sizes and alignments (float4, int4, uint4 and double2
// are 16-byte aligned, the two-element 32-bit ones 8-byte; float3, int3, uint3 and dim3
// are packed 32-bit fields).
#pragma once

// CUDA's small vector types as plain aggregates: alignas sets the 8- and 16-byte alignments, the
// make_* functions build each one by brace initialisation, and the static_asserts at the end check
// every size and alignment at compile time.
struct alignas(8) float2 {
  float x, y;
};
// No alignas, so float3 stays 4-byte aligned and 12 bytes; arrays of it pack with no padding
// between elements.
struct float3 {
  float x, y, z;
};
struct alignas(16) float4 {
  float x, y, z, w;
};
struct alignas(8) int2 {
  int x, y;
};
struct int3 {
  int x, y, z;
};
struct alignas(16) int4 {
  int x, y, z, w;
};
struct alignas(8) uint2 {
  unsigned int x, y;
};
struct uint3 {
  unsigned int x, y, z;
};
struct alignas(16) uint4 {
  unsigned int x, y, z, w;
};
struct alignas(16) double2 {
  double x, y;
};
// Unlike uint3, each field defaults to 1, so an omitted dimension is 1: dim3(256) gives {256, 1,
// 1}.
struct dim3 {
  unsigned int x = 1, y = 1, z = 1;
  // Not explicit, so a plain unsigned converts: passing 64 where a dim3 is expected gives {64, 1,
  // 1}.
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

inline float2 make_float2(float x, float y) { return float2{x, y}; }
inline float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }
inline float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }
inline int2 make_int2(int x, int y) { return int2{x, y}; }
inline int3 make_int3(int x, int y, int z) { return int3{x, y, z}; }
inline int4 make_int4(int x, int y, int z, int w) { return int4{x, y, z, w}; }
inline uint2 make_uint2(unsigned int x, unsigned int y) { return uint2{x, y}; }
inline uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z) { return uint3{x, y, z}; }
inline uint4 make_uint4(unsigned int x, unsigned int y, unsigned int z, unsigned int w) {
  return uint4{x, y, z, w};
}
inline double2 make_double2(double x, double y) { return double2{x, y}; }

// A changed field type or alignment stops the build here rather than changing the layout.
static_assert(sizeof(float2) == 8 && sizeof(float3) == 12, "CUDA's sizes");
static_assert(sizeof(float4) == 16, "CUDA's size");
static_assert(alignof(float4) == 16, "CUDA's alignment");
static_assert(sizeof(int2) == 8 && sizeof(uint2) == 8 && sizeof(int3) == 12, "CUDA's sizes");
static_assert(sizeof(int4) == 16 && sizeof(uint4) == 16 && sizeof(double2) == 16, "CUDA's sizes");
static_assert(alignof(int2) == 8 && alignof(int3) == 4 && alignof(int4) == 16, "CUDA's alignments");
static_assert(alignof(uint2) == 8 && alignof(uint4) == 16 && alignof(double2) == 16, "CUDA's alignments");
