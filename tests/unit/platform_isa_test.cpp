// The instruction-set decision: what each VELMORA_ISA value gives on CPUs with and
// without AVX2.
#include <gtest/gtest.h>

#include "platform/isa.h"

namespace {

TEST(Isa, SettingIsHeldToWhatTheCpuRuns) {
  struct Case {
    const char* setting;  // null: unset
    Isa widest, expected;
  } cases[] = {
      {nullptr, Isa::avx2, Isa::avx2},
      {"", Isa::avx2, Isa::avx2},
      {"portable", Isa::avx2, Isa::portable},
      {"avx2", Isa::avx2, Isa::avx2},
      {nullptr, Isa::portable, Isa::portable},
      {"avx2", Isa::portable, Isa::portable},
      {"portable", Isa::portable, Isa::portable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "VELMORA_ISA=" << (c.setting ? c.setting : "(unset)") << ", widest "
                                    << static_cast<int>(c.widest));
    EXPECT_EQ(chooseIsa(c.setting, c.widest), c.expected);
  }
}

TEST(Isa, ProcessChoiceNeverExceedsTheCpu) { EXPECT_LE(hostIsa(), cpuIsa()); }

}  // namespace
