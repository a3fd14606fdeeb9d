/*
 * Visits each pair of positions once and returns the share of comparable pairs that the
 * predictions order correctly, where a larger sum_chf should go with the shorter time. Tied
 * predictions earn half: sums 3, 2, 2 at times 1, 2, 3, all with status 1, give 2.5 / 3.
 */
#include "data/concordanceIndex.h"

namespace quillmoor {

double computeConcordanceIndex(const Data& data, const std::vector<double>& sum_chf, uint64_t dependent_varID,
    uint64_t status_varID, const std::vector<uint64_t>& sample_IDs) {
  auto sampleAt = [&](uint64_t pos) { return sample_IDs.empty() ? pos : sample_IDs[pos]; };

  double concordance = 0;
  double permissible = 0;
  for (uint64_t j = 0; j < sum_chf.size(); ++j) {
    const uint64_t sample_j = sampleAt(j);
    const double time_j = data.get(sample_j, dependent_varID);
    const double status_j = data.get(sample_j, status_varID);
    for (uint64_t l = j + 1; l < sum_chf.size(); ++l) {
      const uint64_t sample_l = sampleAt(l);
      const double time_l = data.get(sample_l, dependent_varID);
      const double status_l = data.get(sample_l, status_varID);

      if (time_j < time_l) {
        // The shorter time has status 0, so its event was not observed and the pair's true order
        // is unknown.
        if (status_j == 0) {
          continue;
        }
        permissible += 1;
        if (sum_chf[j] > sum_chf[l]) {
          concordance += 1;
        } else if (sum_chf[j] == sum_chf[l]) {
          concordance += 0.5;
        }
      } else if (time_j > time_l) {
        if (status_l == 0) {
          continue;
        }
        permissible += 1;
        if (sum_chf[j] < sum_chf[l]) {
          concordance += 1;
        } else if (sum_chf[j] == sum_chf[l]) {
          concordance += 0.5;
        }
      } else {
        if (status_j == status_l) {
          continue;
        }
        permissible += 1;
        if (sum_chf[j] == sum_chf[l]) {
          concordance += 0.5;
        }
      }
    }
  }
  // Without a comparable pair this is 0 / 0, which gives NaN.
  return concordance / permissible;
}

}  // namespace quillmoor
