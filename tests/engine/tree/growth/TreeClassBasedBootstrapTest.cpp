// The class-wise bootstraps.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/ClassTreeTestSupport.h"

namespace quillmoor {
namespace kinds {
namespace {

// ---------------------------------------------------------------------------
// Class-wise bootstraps

// 100 rows: 60 of class 0 (rows 0 .. 59), 40 of class 1.
ClassData hundredRows() {
  std::vector<double> responses(100, 1.0);
  std::fill(responses.begin() + 60, responses.end(), 2.0);
  std::vector<double> x(100);
  std::iota(x.begin(), x.end(), 0.0);
  ClassData fixture({responses, x});
  // The tests read inbag_counts after the bootstrap, and the counts are dropped unless this is
  // set.
  fixture.setup.keep_inbag_counts = true;
  return fixture;
}

// The limit is exclusive. With limit 60 this counts the samples of class 0, repeats included,
// because that class fills rows 0 .. 59.
uint64_t countBelow(const std::vector<uint64_t>& samples, uint64_t limit) {
  return static_cast<uint64_t>(
      std::count_if(samples.begin(), samples.end(), [limit](uint64_t s) { return s < limit; }));
}

TEST(ClassWiseBootstrap, WithReplacementDrawsTheRoundedShareOfEveryClass) {
  ClassData fixture = hundredRows();
  // The fractions are shares of all 100 rows, not of each class: 50 draws from the 60 rows of
  // class 0 and 25 from the 40 of class 1, 75 in all.
  fixture.setup.sample_fraction = {0.5, 0.25};
  auto tree = fixture.makeTree<ClassTree>();
  tree->bootstrapClassWise();

  ASSERT_EQ(tree->sampleIDs.size(), 75u);
  EXPECT_EQ(countBelow(tree->sampleIDs, 60), 50u);
  const std::set<uint64_t> distinct(tree->sampleIDs.begin(), tree->sampleIDs.end());
  // Drawing 50 times from 60 rows without a single repeat is all but impossible, so 75 distinct
  // samples would mean that the draws were made without replacement.
  EXPECT_LT(distinct.size(), 75u) << "expected repeated draws";

  // Out of bag: exactly the rows never drawn, ascending.
  std::vector<uint64_t> expected_oob;
  for (uint64_t s = 0; s < 100; ++s) {
    if (std::find(tree->sampleIDs.begin(), tree->sampleIDs.end(), s) == tree->sampleIDs.end()) {
      expected_oob.push_back(s);
    }
  }
  EXPECT_EQ(tree->oob_sampleIDs, expected_oob);
  EXPECT_EQ(tree->num_samples_oob, expected_oob.size());
  ASSERT_EQ(tree->inbag_counts.size(), 100u);
  // Each draw adds one to a count, so the sum is the number of draws even though samples repeat.
  EXPECT_EQ(std::accumulate(tree->inbag_counts.begin(), tree->inbag_counts.end(), uint64_t(0)), 75u);
}

TEST(ClassWiseBootstrap, WithoutReplacementSplitsEveryClassOnce) {
  ClassData fixture = hundredRows();
  fixture.setup.sample_fraction = {0.5, 0.25};
  auto tree = fixture.makeTree<ClassTree>();
  // A copy taken before the bootstrap, to compare with the tree's generator afterwards.
  const std::mt19937_64 before = tree->rng;
  tree->bootstrapWithoutReplacementClassWise();

  EXPECT_TRUE(tree->rng == before) << "the bootstrap advanced the generator";
  ASSERT_EQ(tree->sampleIDs.size(), 75u);
  EXPECT_EQ(countBelow(tree->sampleIDs, 60), 50u);
  EXPECT_EQ(tree->num_samples_oob, 25u);
  std::vector<uint64_t> all(tree->sampleIDs);
  all.insert(all.end(), tree->oob_sampleIDs.begin(), tree->oob_sampleIDs.end());
  std::sort(all.begin(), all.end());
  std::vector<uint64_t> rows(100);
  std::iota(rows.begin(), rows.end(), 0);
  // In-bag and out-of-bag samples joined and sorted must be 0 .. 99. This finds a repeated row as
  // well as a missing one, which the sizes 75 and 25 alone would not.
  EXPECT_EQ(all, rows);
  for (uint64_t s : tree->oob_sampleIDs) {
    EXPECT_EQ(tree->inbag_counts[s], 0u);
  }
  EXPECT_EQ(std::accumulate(tree->inbag_counts.begin(), tree->inbag_counts.end(), uint64_t(0)), 75u);
}

TEST(ClassWiseBootstrap, WithoutReplacementTakesAtMostAllSamplesOfAClass) {
  // 0.9 of 100 rows asks 90 samples of the 40 in class 1.
  ClassData fixture = hundredRows();
  // Class 0 gives 0.1 of 100, so 10 samples. Class 1 is limited to its 40, so the bag holds 50
  // instead of 100.
  fixture.setup.sample_fraction = {0.1, 0.9};
  auto tree = fixture.makeTree<ClassTree>();
  tree->bootstrapWithoutReplacementClassWise();
  ASSERT_EQ(tree->sampleIDs.size(), 50u);
  EXPECT_EQ(countBelow(tree->sampleIDs, 60), 10u);
  EXPECT_EQ(std::set<uint64_t>(tree->sampleIDs.begin(), tree->sampleIDs.end()).size(), 50u);
  EXPECT_EQ(tree->num_samples_oob, 50u);
  // Class 1 is used up, so the 50 samples out of bag are the 60 - 10 left in class 0.
  EXPECT_EQ(countBelow(tree->oob_sampleIDs, 60), 50u);
}

}  // namespace
}  // namespace kinds
}  // namespace quillmoor
