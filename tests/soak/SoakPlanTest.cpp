// The soak's fault plans: a seed always gives the same plan, and in a long soak every kind of
// fault comes in enough runs for its figures to mean something.
#include <gtest/gtest.h>

#include "tests/soak/SoakPlan.h"

namespace {

TEST(SoakPlans, SameSeedSamePlan) {
  for (std::uint64_t nSeed = 1; nSeed <= 300; ++nSeed) {
    const SoakPlan a = MakeSoakPlan(nSeed);
    const SoakPlan b = MakeSoakPlan(nSeed);
    ASSERT_EQ(a.Describe(), b.Describe()) << nSeed;
    ASSERT_EQ(a.events.size(), b.events.size()) << nSeed;
  }
  EXPECT_NE(MakeSoakPlan(1).Describe(), MakeSoakPlan(2).Describe());
}

TEST(SoakPlans, EveryKindComesInWellOverFiftyOfTwoThousandRuns) {
  int runs[SOAK_FAULT_COUNT] = {};
  for (std::uint64_t nSeed = 1; nSeed <= 2000; ++nSeed) {
    const SoakPlan plan = MakeSoakPlan(nSeed);
    for (int f = 0; f < SOAK_FAULT_COUNT; ++f) runs[f] += plan.Contains(static_cast<SoakFault>(f));
    for (const SoakEvent& e : plan.events) {
      if (e.fault != SoakFault::LostPlusDuplicate) continue;
      // A block with one before it, inside MAIN's 820 blocks, so the answer sent again is a block's.
      EXPECT_GE(e.nBlock, 1u);
      EXPECT_LT(e.nBlock, 820u);
    }
  }
  for (int f = 0; f < SOAK_FAULT_COUNT; ++f) {
    SCOPED_TRACE(SoakFaultName(static_cast<SoakFault>(f)));
    EXPECT_GT(runs[f], 75);
    if (f >= static_cast<int>(SoakFault::DuplicateAnswers)) {
      EXPECT_GE(runs[f], 100);
    }
  }
}

}  // namespace
