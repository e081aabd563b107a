// The instruction-set decision: what each VELMORA_ISA value gives on CPUs with and
// without AVX2.
#include <gtest/gtest.h>

#include "platform/isa.h"

namespace {

// The expected level is the setting when the CPU reaches it and the CPU's widest level otherwise,
// and Widest always takes the CPU's level. Across the six pairings this means only Avx2 on an AVX2
// CPU and Widest on an AVX2 CPU give avx2.
TEST(Isa, SettingIsHeldToWhatTheCpuRuns) {
  struct Case {
    IsaChoice setting;
    Isa widest, expected;
  } cases[] = {
      {IsaChoice::Widest, Isa::avx2, Isa::avx2},       {IsaChoice::Portable, Isa::avx2, Isa::portable},
      {IsaChoice::Avx2, Isa::avx2, Isa::avx2},         {IsaChoice::Widest, Isa::portable, Isa::portable},
      {IsaChoice::Avx2, Isa::portable, Isa::portable}, {IsaChoice::Portable, Isa::portable, Isa::portable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << static_cast<int>(c.setting) << ", widest "
                                    << static_cast<int>(c.widest));
    EXPECT_EQ(chooseIsa(c.setting, c.widest), c.expected);
  }
}

TEST(Isa, ProcessChoiceNeverExceedsTheCpu) { EXPECT_LE(hostIsa(), cpuIsa()); }

}  // namespace
