// The class-wise bootstraps of the class-based kinds: one sample fraction
// per class, drawn from each class's samples.

#include "tree/kinds/TreeClassBased.h"

#include <algorithm>
#include <cmath>

#include "utility/sampling.h"

namespace quillmoor {

namespace {

// Samples of one class drawn by a class-wise bootstrap: the class's fraction
// of all samples, rounded half away from zero.
uint64_t classDrawSize(uint64_t num_samples, double fraction) {
  return static_cast<uint64_t>(std::round(static_cast<double>(num_samples) * fraction));
}

}  // namespace

void TreeClassBased::bootstrapClassWise() {
  const std::vector<double>& fractions = *sample_fraction;
  inbag_counts.assign(num_samples, 0);

  uint64_t num_draws = 0;
  for (double fraction : fractions) {
    num_draws += classDrawSize(num_samples, fraction);
  }
  sampleIDs.reserve(num_draws);

  for (uint64_t k = 0; k < fractions.size() && k < class_sampleIDs->size(); ++k) {
    const std::vector<uint64_t>& class_samples = (*class_sampleIDs)[k];
    if (class_samples.empty()) {
      continue;
    }
    const uint64_t num_class_draws = classDrawSize(num_samples, fractions[k]);
    for (uint64_t i = 0; i < num_class_draws; ++i) {
      const uint64_t sampleID = class_samples[drawUniformInteger(rng, 0, class_samples.size() - 1)];
      sampleIDs.push_back(sampleID);
      ++inbag_counts[sampleID];
    }
  }

  collectOobFromInbagCounts();
  releaseInbagCountsUnlessKept();
}

void TreeClassBased::bootstrapWithoutReplacementClassWise() {
  const std::vector<double>& fractions = *sample_fraction;
  for (uint64_t k = 0; k < fractions.size() && k < class_sampleIDs->size(); ++k) {
    const std::vector<uint64_t>& class_samples = (*class_sampleIDs)[k];
    // Without replacement a class gives at most all of its samples.
    const uint64_t num_class_draws = std::min<uint64_t>(classDrawSize(num_samples, fractions[k]), class_samples.size());
    shuffleAndSplitAppend(sampleIDs, oob_sampleIDs, class_samples.size(), num_class_draws, class_samples, rng);
  }
  num_samples_oob = oob_sampleIDs.size();

  if (keep_inbag_counts) {
    inbag_counts.resize(num_samples, 1);
    for (uint64_t sampleID : oob_sampleIDs) {
      inbag_counts[sampleID] = 0;
    }
  }
}

}  // namespace quillmoor
