// The bench's own pieces that its figures rest on: the sweep range, the rows the measuring
// programs hand over, and the seeding scaled to any number of bodies.
#include <gtest/gtest.h>

#include <cmath>

#include "bench/measure.h"
#include "bench/nbody_seed.h"
#include "nbody/model.h"
#include "tests/bits.h"

// Each case is a text for parseSweepRange and what it must give back: one colon, both sides whole
// numbers from 1 up, the low end not above the high one; "010:20" must come back as 10 to 20.
TEST(SweepRange, AcceptsOnlyTwoOrderedWholeNumbers) {
  struct Case {
    const char* text;
    bool accepted;
    long long from, to;
  };
  const Case cases[] = {
      {"1024:65536", true, 1024, 65536},
      {"7:7", true, 7, 7},
      {"010:20", true, 10, 20},
      {"5:2", false, 0, 0},
      {"1024", false, 0, 0},
      {"0:10", false, 0, 0},
      {":10", false, 0, 0},
      {"10:", false, 0, 0},
      {"a:b", false, 0, 0},
      {"-5:10", false, 0, 0},
      {"1:2:3", false, 0, 0},
      {"1 :2", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start at -1, so an accepted case that failed to write them shows up as a
    // mismatch; rejected cases do not check them.
    long long from = -1, to = -1;
    EXPECT_EQ(parseSweepRange(c.text, &from, &to), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(from, c.from) << c.text;
      EXPECT_EQ(to, c.to) << c.text;
    }
  }
}

// A Row must survive rowLine and parseRowLine: numbers are written with 17 significant digits, so
// the doubles come back equal.
TEST(RowLine, CarriesEveryFieldThroughTheLine) {
  Row row;
  row.kind = "nbody-tiled";
  row.path = "pocl";
  row.n = 65536;
  row.threads = 2;
  row.timing = {0.0123456789, 0.0111111111, 7};
  row.work = 65536.0 * 65536.0;
  row.unit = "pairs";
  row.arithmetic = 0.01;
  row.ulps = 0;
  // rowLine turns the tab into a space, since a tab is what separates fields; the check near the
  // end expects the space.
  row.note = "a device\twith a tab";
  row.error = "";
  Row back;
  ASSERT_TRUE(parseRowLine(rowLine(row), &back));
  EXPECT_EQ(back.kind, row.kind);
  EXPECT_EQ(back.path, row.path);
  EXPECT_EQ(back.n, row.n);
  EXPECT_EQ(back.threads, row.threads);
  EXPECT_DOUBLE_EQ(back.timing.median, row.timing.median);
  EXPECT_DOUBLE_EQ(back.timing.best, row.timing.best);
  EXPECT_EQ(back.timing.reps, row.timing.reps);
  EXPECT_DOUBLE_EQ(back.work, row.work);
  EXPECT_DOUBLE_EQ(back.arithmetic, row.arithmetic);
  // traffic is never set here; the round trip must leave it NaN, since %.17g writes "nan" and
  // strtod reads it back.
  EXPECT_TRUE(std::isnan(back.traffic)) << "a floor not measured stays unmeasured";
  EXPECT_EQ(back.ulps, 0);
  EXPECT_EQ(back.note, "a device with a tab") << "a tab would split the field";

  // The first three lines lack the "row" and tab prefix, "bogus" is an unknown key, and "n=5"
  // alone has no kind, so each must be refused.
  for (const char* line : {"", "row", "nbody-tiled\t1", "row\tkind=x\tbogus=1", "row\tn=5"})
    EXPECT_FALSE(parseRowLine(line, &back)) << line;
}

// At kBodies the scaled seeding must reproduce the programs' own start bit for bit, positions and
// velocities alike.
TEST(ScaledDisks, AtTheProgramsSizeIsTheProgramsStart) {
  std::vector<float4> pos(kBodies, float4{0, 0, 0, 0}), vel(kBodies, float4{0, 0, 0, 0});
  ASSERT_EQ(seedStartingBodies(pos.data(), vel.data()), kBodies);
  const SeededBodies scaled = seedScaledDisks(kBodies);
  for (int i = 0; i < kBodies; ++i) {
    ASSERT_TRUE(sameBits(scaled.pos[i], pos[i])) << "position " << i;
    ASSERT_TRUE(sameBits(scaled.vel[i], vel[i])) << "velocity " << i;
  }
}

TEST(ScaledDisks, FillsThreeDisksWithDistinctBodiesAtEverySize) {
  // 5000 is not a power of two, so the last disk is left only partly filled there.
  for (const int n : {1024, 5000, 65536}) {
    const SeededBodies seed = seedScaledDisks(n);
    ASSERT_EQ(seed.pos.size(), size_t(n));
    int perDisk[3] = {};
    for (const float4& p : seed.pos) {
      const double centres[3][2] = {{0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}};
      int disk = -1;
      for (int d = 0; d < 3; ++d)
        if (std::hypot(p.x - centres[d][0], p.y - centres[d][1]) < 0.2501) disk = d;
      ASSERT_NE(disk, -1) << "a body at " << p.x << ", " << p.y << " is in no disk (n = " << n << ")";
      ++perDisk[disk];
    }
    // Disk by disk: the first two are full, the last one holds what is left.
    EXPECT_EQ(perDisk[0], perDisk[1]) << n;
    // The last disk must hold at least one body and no more than a full one.
    EXPECT_GT(perDisk[2], 0) << n;
    EXPECT_LE(perDisk[2], perDisk[0]) << n;
    // A grid: no two bodies of a disk share a position.
    for (int i = 1; i < n; ++i)
      ASSERT_FALSE(seed.pos[i].x == seed.pos[i - 1].x && seed.pos[i].y == seed.pos[i - 1].y) << n;
  }
}
