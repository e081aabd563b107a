// The generator the seeding depends on. The process has one, never reseeded, so a single
// test walks its sequence from the first draw; nothing else in this binary draws.
#include <gtest/gtest.h>

#include "common/random.h"

namespace {

struct Known {
  long position;  // 1-based: the n-th result of the process
  int value;
};

// The first results; the ones the swarm's particle 0 gets after the colour fill's
// 500,000 draws; and the three after the n-body seeding's first 5,835.
constexpr Known kKnown[] = {
    {1, 41},        {2, 18467},      {3, 6334},       {4, 26500},      {5, 19169},
    {5836, 20420},  {5837, 25254},   {5838, 7953},    {500001, 18907}, {500002, 127},
    {500003, 4442}, {500004, 29349}, {500005, 15520},
};

TEST(CrtRand, WalksTheClassicSequenceWithinItsRange) {
  EXPECT_EQ(crt::kRandMax, 32767);
  long drawn = 0;
  int lowest = crt::kRandMax, highest = 0;
  for (const Known& k : kKnown) {
    int value = -1;
    while (drawn < k.position) {
      value = crt::rand();
      ++drawn;
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
    EXPECT_EQ(value, k.value) << "result " << k.position;
  }
  // Half a million draws reach both ends of the 15-bit range and never leave it.
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, crt::kRandMax);
}

}  // namespace
