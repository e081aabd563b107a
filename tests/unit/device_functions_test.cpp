// The device functions of the host runtime's headers give CUDA's documented results. A
// kernel reaches them through the same headers; lanes_ports_test holds the lanes to these
// results inside kernels.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "tests/bits.h"

namespace {

const float kNaN = floatOf(0x7fc00001u);  // a NaN with a payload, not the canonical one
// The two NaNs have different bits, so a case that expects this value fails if either input NaN is
// passed through unchanged.
const uint32_t kCanonicalNaN = 0x7fffffffu;

// Each pair is chosen so that converting to int would change the answer: 1.75 truncates to 1,
// 3000000000 does not fit a signed int, and the 64-bit values lie beyond 32 bits.
TEST(DeviceMinMax, ChooseTheOverloadOfTheArgumentsTypes) {
  // Each once gave the int overload's result: 1, 7, -2.
  EXPECT_EQ(min(1.75f, 2.5f), 1.75f);
  EXPECT_EQ(max(3000000000u, 7u), 3000000000u);
  EXPECT_EQ(min(-2.5, 1e300), -2.5);
  EXPECT_EQ(max(1ll << 40, 3ll), 1ll << 40);
  EXPECT_EQ(min(-(1ll << 40), 3ll), -(1ll << 40));
  EXPECT_EQ(max(1ull << 63, 3ull), 1ull << 63);
  // The result type follows the usual arithmetic conversions: float with double gives double, int
  // with unsigned gives unsigned, and signed with unsigned long long gives unsigned long long.
  static_assert(std::is_same_v<decltype(min(1.0f, 2.0f)), float>);
  static_assert(std::is_same_v<decltype(min(1.0f, 2.0)), double>);
  static_assert(std::is_same_v<decltype(max(1, 2u)), unsigned int>);
  static_assert(std::is_same_v<decltype(max(1ll, 2ull)), unsigned long long>);
}

// Only the last line has two signed arguments; in the others the -1 is converted to unsigned
// before comparing, so min picks 5 and max returns 0xffffffff.
TEST(DeviceMinMax, MixedSignednessComparesUnsignedAsCudaDoes) {
  EXPECT_EQ(min(-1, 5u), 5u);  // -1 is 0xffffffff
  EXPECT_EQ(max(5u, -1), 0xffffffffu);
  EXPECT_EQ(min(-1ll, 5ull), 5ull);
  EXPECT_EQ(min(3, -4), -4);
}

// Results are compared as bit patterns because a float comparison would call -0 equal to +0 and a
// NaN unequal to itself.
TEST(DeviceMinMax, FloatNaNAndSignedZeros) {
  struct Case {
    float a, b;
    uint32_t min, max;
  };
  const Case cases[] = {
      {kNaN, 2.0f, bitsOf(2.0f), bitsOf(2.0f)},  // a NaN gives the other argument
      {2.0f, kNaN, bitsOf(2.0f), bitsOf(2.0f)},
      {kNaN, kNaN, kCanonicalNaN, kCanonicalNaN},  // two give the canonical NaN
      {0.0f, -0.0f, bitsOf(-0.0f), bitsOf(0.0f)},  // -0 below +0, in either order
      {-0.0f, 0.0f, bitsOf(-0.0f), bitsOf(0.0f)},
      {-INFINITY, 1.0f, bitsOf(-INFINITY), bitsOf(1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "min/max(0x" << std::hex << bitsOf(c.a) << ", 0x" << bitsOf(c.b)
                                    << ")");
    EXPECT_EQ(bitsOf(min(c.a, c.b)), c.min);
    EXPECT_EQ(bitsOf(max(c.a, c.b)), c.max);
    // Only NaN-ness is checked for the double overload: one NaN argument must still give the other
    // argument, and two must give a NaN.
    EXPECT_EQ(std::isnan(min(static_cast<double>(c.a), static_cast<double>(c.b))),
              std::isnan(floatOf(c.min)));
  }
}

TEST(DeviceBits, CountLeadingZerosFindFirstSetPopulation) {
  struct Case {
    int x;
    int clz, ffs, popc;
  };
  // Worked case: 8 has only bit 3 set, so there are 28 leading zeros, the 1-based first set bit is
  // 4, and the count is 1; zero has no set bit, so __ffs returns 0.
  const Case cases[] = {{0, 32, 0, 0}, {1, 31, 1, 1}, {8, 28, 4, 1}, {-1, 0, 1, 32}, {0x00f00000, 8, 21, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(__clz(c.x), c.clz);
    EXPECT_EQ(__ffs(c.x), c.ffs);
    EXPECT_EQ(__popc(static_cast<unsigned>(c.x)), c.popc);
  }
  EXPECT_EQ(__clzll(0), 64);
  EXPECT_EQ(__ffsll(1ll << 40), 41);
  EXPECT_EQ(__popcll(~0ull), 64);
  // __brev reverses the bit order, so bit 0 moves to bit 31.
  EXPECT_EQ(__brev(1u), 0x80000000u);
  EXPECT_EQ(__brev(0x12345678u), 0x1e6a2c48u);
  // These reinterpret the bits without any numeric conversion; -0.0f has only the sign bit set.
  EXPECT_EQ(__float_as_uint(-0.0f), 0x80000000u);
  EXPECT_EQ(bitsOf(__uint_as_float(0x3f800000u)), bitsOf(1.0f));
  EXPECT_EQ(__float_as_int(__int_as_float(-5)), -5);
}

TEST(DeviceFastFloat, FdividefAndSaturatefAsDocumented) {
  EXPECT_EQ(__fdividef(1.0f, 4.0f), 0.25f);
  EXPECT_EQ(__fdividef(3.0f, 0x1p127f), 0.0f);  // 2^126 < |y| < 2^128: zero
  EXPECT_EQ(bitsOf(__fdividef(-3.0f, 0x1p127f)), bitsOf(-0.0f));
  // In the same range of y, an infinite numerator gives NaN instead of zero.
  EXPECT_TRUE(std::isnan(__fdividef(INFINITY, 0x1p127f)));
  EXPECT_EQ(__fdividef(3.0f, 0x1p125f), 3.0f / 0x1p125f);  // below the range: the quotient
  struct Case {
    float x;
    uint32_t want;
  };
  // __saturatef clamps to [0, 1]: negatives and -0 give +0 bits, NaN also gives +0, and infinity
  // gives 1.
  const Case cases[] = {{-1.0f, bitsOf(0.0f)}, {-0.0f, bitsOf(0.0f)}, {0.5f, bitsOf(0.5f)},
                        {2.0f, bitsOf(1.0f)},  {kNaN, bitsOf(0.0f)},  {INFINITY, bitsOf(1.0f)}};
  for (const Case& c : cases) EXPECT_EQ(bitsOf(__saturatef(c.x)), c.want) << c.x;
}

TEST(DeviceMisc, LoadsWarpSizeAndVectorTypes) {
  const float4 v = make_float4(1, 2, 3, 4);
  // __ldg is checked both on a whole float4 and on a pointer to one of its members.
  EXPECT_EQ(__ldg(&v).w, 4.0f);
  EXPECT_EQ(__ldg(&v.y), 2.0f);
  EXPECT_EQ(warpSize, 32);
  const int4 i = make_int4(1, -2, 3, -4);
  const uint2 u = make_uint2(5, 6);
  const double2 d = make_double2(0.5, -0.25);
  EXPECT_EQ(i.y + i.w, -6);
  EXPECT_EQ(u.x * u.y, 30u);
  EXPECT_EQ(d.x + d.y, 0.25);
  EXPECT_EQ(make_int2(7, 8).y, 8);
  EXPECT_EQ(make_int3(1, 2, 3).z, 3);
  EXPECT_EQ(make_uint3(1, 2, 3).y, 2u);
  EXPECT_EQ(make_uint4(1, 2, 3, 9).w, 9u);
}

}  // namespace
