// QV_ASSERT ends the process on a broken invariant in the builds that run
// the suite (or the parallel pack's checks would watch nothing), and a
// check that holds costs no more than its condition.
#include "base/assert.h"

#include <gtest/gtest.h>

namespace {

TEST(Assertions, AreOnWhereTheSuiteRuns) {
  if (!qv::assertion::Enabled) GTEST_SKIP() << "built with QV_ASSERTIONS=OFF";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(QV_ASSERT(2 + 2 == 5), "");
}

TEST(Assertions, AHoldingCheckEvaluatesItsConditionOnceAndGoesOn) {
  int count = 0;
  const auto evaluate = [&count] { return ++count; };
  QV_ASSERT(evaluate() == 1);
  EXPECT_EQ(count, qv::assertion::Enabled ? 1 : 0);
  EXPECT_EQ(qv::assertion::lastFailure, nullptr);
}

}  // namespace
