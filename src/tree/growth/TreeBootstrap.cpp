// The bootstrap of a tree: the choice among the five ways of drawing its
// sample, the draws, and the out-of-bag set and in-bag counts they leave.

#include "tree/model/Tree.h"

#include <algorithm>
#include <cmath>

#include "utility/sampling.h"

namespace quillmoor {

// Draws a tree's sample by the first rule that applies: case weights, then more than one sample
// fraction (class-wise), then manual in-bag counts, then a plain draw. Case weights and class-wise
// fractions each have a variant with and one without replacement. Whichever runs leaves the draws
// in sampleIDs, the left-out samples in oob_sampleIDs and their number in num_samples_oob. In-bag
// counts are often only a working array for finding the left-out samples, and outlast the
// bootstrap only under keep_inbag_counts.
void Tree::chooseAndRunBootstrap() {
  const std::vector<double>& weights = listOrEmpty(case_weights);
  const std::vector<double>& fractions = listOrEmpty(sample_fraction);
  if (!weights.empty()) {
    if (sample_with_replacement) {
      bootstrapWeighted();
    } else {
      bootstrapWithoutReplacementWeighted();
    }
  } else if (fractions.size() > 1) {
    if (sample_with_replacement) {
      bootstrapClassWise();
    } else {
      bootstrapWithoutReplacementClassWise();
    }
  } else if (manual_inbag != nullptr && !manual_inbag->empty()) {
    setManualInbag();
  } else if (sample_with_replacement) {
    bootstrap();
  } else {
    bootstrapWithoutReplacement();
  }
}

// Only the first fraction is read, so case weights combined with several fractions draw by the
// first one alone. A null or empty list means 1.0.
double Tree::bootstrapFraction() const {
  return (sample_fraction == nullptr || sample_fraction->empty()) ? 1.0 : (*sample_fraction)[0];
}

uint64_t Tree::bootstrapDrawSize() const {
  // The cast truncates: 150 samples at 0.632 give 94.8 and so 94 draws, where the class-wise
  // bootstraps would round to 95.
  return static_cast<uint64_t>(static_cast<double>(num_samples) * bootstrapFraction());
}

// Appends in ascending sample order without clearing, so the list must be empty beforehand;
// inbag_counts needs num_samples entries.
void Tree::collectOobFromInbagCounts() {
  for (uint64_t s = 0; s < num_samples; ++s) {
    if (inbag_counts[s] == 0) {
      oob_sampleIDs.push_back(s);
    }
  }
  num_samples_oob = oob_sampleIDs.size();
}

// Holds out the zero-weight samples rather than the undrawn ones: a sample with positive weight
// that was never drawn lands in neither list.
void Tree::collectOobFromCaseWeights() {
  const std::vector<double>& weights = *case_weights;
  for (uint64_t s = 0; s < num_samples && s < weights.size(); ++s) {
    if (weights[s] == 0) {
      oob_sampleIDs.push_back(s);
    }
  }
  num_samples_oob = oob_sampleIDs.size();
}

void Tree::releaseInbagCountsUnlessKept() {
  if (!keep_inbag_counts) {
    // clear() alone would keep the capacity. This must come after the out-of-bag samples are
    // collected, since they are read from the counts.
    inbag_counts.clear();
    inbag_counts.shrink_to_fit();
  }
}

void Tree::bootstrap() {
  const uint64_t num_draws = bootstrapDrawSize();
  sampleIDs.reserve(num_draws);
  // With replacement, a share of about exp(-fraction) is never drawn; 0.1 is headroom. At fraction
  // 1 and 1000 samples this reserves 467 entries.
  oob_sampleIDs.reserve(static_cast<uint64_t>((std::exp(-bootstrapFraction()) + 0.1) * num_samples));
  inbag_counts.resize(num_samples, 0);

  for (uint64_t i = 0; i < num_draws; ++i) {
    uint64_t s = drawUniformInteger(rng, 0, num_samples - 1);
    sampleIDs.push_back(s);
    ++inbag_counts[s];
  }
  collectOobFromInbagCounts();
  releaseInbagCountsUnlessKept();
}

void Tree::bootstrapWeighted() {
  const std::vector<double>& weights = *case_weights;
  const uint64_t num_draws = bootstrapDrawSize();
  sampleIDs.reserve(num_draws);
  oob_sampleIDs.reserve(static_cast<uint64_t>((std::exp(-bootstrapFraction()) + 0.1) * num_samples));
  inbag_counts.resize(num_samples, 0);

  const std::vector<double> cumulative = cumulativeProbabilities(weights);
  for (uint64_t i = 0; i < num_draws; ++i) {
    uint64_t s = drawDiscrete(cumulative, weights, rng);
    sampleIDs.push_back(s);
    ++inbag_counts[s];
  }
  if (zero_weight_holdout) {
    collectOobFromCaseWeights();
  } else {
    collectOobFromInbagCounts();
  }
  releaseInbagCountsUnlessKept();
}

void Tree::bootstrapWithoutReplacement() {
  const uint64_t num_draws = bootstrapDrawSize();
  shuffleAndSplit(sampleIDs, oob_sampleIDs, num_samples, num_draws, rng);
  num_samples_oob = oob_sampleIDs.size();
  if (keep_inbag_counts) {
    // The split already yields both lists, so counts are built only when kept: every sample starts
    // at 1 and the out-of-bag ones drop to 0.
    inbag_counts.resize(num_samples, 1);
    for (uint64_t s : oob_sampleIDs) {
      inbag_counts[s] = 0;
    }
  }
}

void Tree::bootstrapWithoutReplacementWeighted() {
  const uint64_t num_draws = bootstrapDrawSize();
  drawWithoutReplacementWeighted(sampleIDs, rng, num_samples - 1, num_draws, *case_weights);
  inbag_counts.resize(num_samples, 0);
  for (uint64_t s : sampleIDs) {
    inbag_counts[s] = 1;
  }
  if (zero_weight_holdout) {
    collectOobFromCaseWeights();
  } else {
    collectOobFromInbagCounts();
  }
  releaseInbagCountsUnlessKept();
}

void Tree::setManualInbag() {
  const std::vector<uint64_t>& counts = *manual_inbag;
  const uint64_t num_entries = std::min<uint64_t>(counts.size(), num_samples);
  // Counts of 2, 0, 1 become the draws 0, 0, 2 and leave sample 1 out of bag.
  sampleIDs.reserve(counts.size());
  inbag_counts.resize(num_samples, 0);
  for (uint64_t i = 0; i < num_entries; ++i) {
    const uint64_t count = counts[i];
    if (count > 0) {
      sampleIDs.insert(sampleIDs.end(), count, i);
      inbag_counts[i] = count;
    } else {
      oob_sampleIDs.push_back(i);
    }
  }
  num_samples_oob = oob_sampleIDs.size();
  // The loop above leaves the draws sorted, with repeats side by side; shuffling removes that
  // order.
  std::shuffle(sampleIDs.begin(), sampleIDs.end(), rng);
  releaseInbagCountsUnlessKept();
}

}  // namespace quillmoor
