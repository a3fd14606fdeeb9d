/*
 * Orders and ranks values, finds the cut of a variable that best separates scores, computes
 * p-values for the resulting statistic, and derives scores from survival times. Several routines
 * work through index permutations such as order returns, leaving the input vectors untouched and
 * writing results back at the original positions. maxstat and numSamplesLeftOfCutpoint take such a
 * permutation from the caller and need it ascending in x. The left counts of the latter have the
 * form that maxstatPValueLau94 expects as m.
 */
#include "utility/statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace quillmoor {

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kOneOverPi = 0.3183098861837907;

// NaN sorts after every number in both directions, so that the comparison
// stays a strict weak ordering.
bool lessNaNLast(double a, double b) {
  if (std::isnan(a)) {
    return false;
  }
  return std::isnan(b) || a < b;
}

bool greaterNaNLast(double a, double b) {
  if (std::isnan(a)) {
    return false;
  }
  return std::isnan(b) || a > b;
}

}  // namespace

// Sorts positions, not values: {3, 1, 2} ascending gives {1, 2, 0}. std::sort promises no order
// among equal values, so rank and logrankScores treat ties as one group.
std::vector<uint64_t> order(const std::vector<double>& x, bool decreasing) {
  std::vector<uint64_t> indices(x.size());
  std::iota(indices.begin(), indices.end(), 0);
  if (decreasing) {
    std::sort(indices.begin(), indices.end(), [&](uint64_t i, uint64_t j) { return greaterNaNLast(x[i], x[j]); });
  } else {
    std::sort(indices.begin(), indices.end(), [&](uint64_t i, uint64_t j) { return lessNaNLast(x[i], x[j]); });
  }
  return indices;
}

std::vector<double> rank(const std::vector<double>& x) {
  const uint64_t n = x.size();
  std::vector<uint64_t> indices = order(x, false);
  std::vector<double> ranks(n);
  uint64_t i = 0;
  while (i < n) {
    uint64_t group_size = 1;
    while (i + group_size < n && x[indices[i]] == x[indices[i + group_size]]) {
      ++group_size;
    }
    // The mean of the 1-based ranks i + 1 .. i + group_size, shared by the tie group. Two equal
    // values starting at i = 1 get (2 + 2 - 1) / 2 + 1 = 2.5.
    double group_rank = (static_cast<double>(group_size) + 2.0 * static_cast<double>(i) - 1.0) / 2.0 + 1.0;
    for (uint64_t k = i; k < i + group_size; ++k) {
      ranks[indices[k]] = group_rank;
    }
    i += group_size;
  }
  return ranks;
}

// Walks the samples in ascending x with a running sum of the scores on the left, and standardises
// that sum at each permitted cut between distinct values. Both outputs stay at kNoMaxstat when no
// cut qualifies.
void maxstat(const std::vector<double>& scores, const std::vector<double>& x, const std::vector<uint64_t>& indices,
    double& best_maxstat, double& best_split_value, double minprop, double maxprop) {
  const uint64_t n = x.size();
  const double n_double = static_cast<double>(n);

  double total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    total += scores[i];
  }
  const double mean = total / n_double;
  double sum_of_squares = 0;
  for (uint64_t i = 0; i < n; ++i) {
    sum_of_squares += (scores[i] - mean) * (scores[i] - mean);
  }

  // Signed: a tiny maxprop gives a negative bound, so only the first cut
  // position is visited.
  const int64_t minsplit = minprop * n_double > 1 ? static_cast<int64_t>(std::floor(minprop * n_double - 1)) : 0;
  // Both bounds are 0-based positions: for n = 10 and proportions 0.2 and 0.8 they are 1 and 7, so
  // left sides of 2 to 8 samples are tried.
  const int64_t maxsplit = static_cast<int64_t>(std::floor(maxprop * n_double - 1));

  best_maxstat = kNoMaxstat;
  best_split_value = kNoMaxstat;
  const double largest = n > 0 ? x[indices[n - 1]] : 0;
  double running_sum = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const double value = x[indices[i]];
    running_sum += scores[indices[i]];
    if (static_cast<int64_t>(i) >= minsplit) {
      // Equal values cannot be separated, so only the last of a tied run is a possible cut.
      bool tied_with_next = i < n - 1 && value == x[indices[i + 1]];
      if (!tied_with_next) {
        // A cut at the largest value would leave the right side empty and the variance at 0.
        if (value == largest) {
          break;
        }
        const double n_left = static_cast<double>(i + 1);
        // Mean and variance of a sum of n_left scores picked at random without replacement. For n
        // = 4 and n_left = 2 the variance is 2 * 2 / (4 * 3), a third of sum_of_squares.
        const double expected = n_left / n_double * total;
        const double variance = n_left * (n_double - n_left) / (n_double * (n_double - 1)) * sum_of_squares;
        const double statistic = std::fabs(running_sum - expected) / std::sqrt(variance);
        if (statistic > best_maxstat) {
          best_maxstat = statistic;
          best_split_value = i < n - 1 ? (value + x[indices[i + 1]]) / 2 : value;
        }
      }
    }
    // Tested after the cut, so position maxsplit itself is still tried.
    if (static_cast<int64_t>(i) + 1 > maxsplit) {
      break;
    }
  }
}

// Gives, per distinct value, how many samples are at or below it: sorted values 1, 1, 2, 5, 5
// yield {2, 3, 5}.
std::vector<uint64_t> numSamplesLeftOfCutpoint(const std::vector<double>& x, const std::vector<uint64_t>& indices) {
  std::vector<uint64_t> num_samples_left;
  num_samples_left.reserve(x.size());
  for (uint64_t i = 0; i < x.size(); ++i) {
    if (i == 0) {
      num_samples_left.push_back(1);
    } else if (x[indices[i]] == x[indices[i - 1]]) {
      ++num_samples_left.back();
    } else {
      num_samples_left.push_back(num_samples_left.back() + 1);
    }
  }
  return num_samples_left;
}

double maxstatPValueLau92(double b, double minprop, double maxprop) {
  if (b < 1) {
    return 1.0;
  }
  const double db = dstdnorm(b);
  // Finite only for proportions strictly between 0 and 1.
  const double log_ratio = std::log(((1 - minprop) * maxprop) / (minprop * (1 - maxprop)));
  const double p = (b - 1 / b) * db * log_ratio + 4 * db / b;
  return p > 0 ? p : 0;
}

double maxstatPValueLau94(double b, double /*minprop*/, double /*maxprop*/, uint64_t N,
    const std::vector<uint64_t>& m) {
  const double n = static_cast<double>(N);
  const double tail_factor = std::exp(-b * b / 2) * kOneOverPi;
  double D = 0;
  // Adds one term per pair of neighbouring cuts; m must be strictly ascending and positive. For n
  // = 10 and counts 2 and 5, t is sqrt(1 - 2 * 5 / (5 * 8)), about 0.87. Writing i + 1 on the left
  // avoids wrapping for an empty m.
  for (uint64_t i = 0; i + 1 < m.size(); ++i) {
    const double m0 = static_cast<double>(m[i]);
    const double m1 = static_cast<double>(m[i + 1]);
    const double t = std::sqrt(1.0 - m0 * (n - m1) / (m1 * (n - m0)));
    D += (t - (b * b / 4 - 1) * (t * t * t) / 6) * tail_factor;
  }
  return 2 * (1 - pstdnorm(b)) + D;
}

double maxstatPValueUnadjusted(double b) {
  // The two-sided normal tail, about 0.05 at b = 1.96, with no allowance for b being the best of
  // several cuts.
  return 2 * pstdnorm(-b);
}

double dstdnorm(double x) {
  return std::exp(-x * x / 2) / kSqrtTwoPi;
}

double pstdnorm(double x) {
  return (1 + std::erf(x / kSqrtTwo)) / 2;
}

// Benjamini-Hochberg adjustment: from the largest p-value down, each is scaled by n over its
// ascending rank and capped by the one before it. {0.01, 0.04, 0.03} becomes {0.03, 0.04, 0.04},
// as 0.03 * 3 / 2 = 0.045 is capped.
std::vector<double> adjustPvalues(const std::vector<double>& unadjusted_pvalues) {
  const uint64_t n = unadjusted_pvalues.size();
  std::vector<double> adjusted(n);
  if (n == 0) {
    return adjusted;
  }
  std::vector<uint64_t> indices = order(unadjusted_pvalues, true);
  adjusted[indices[0]] = unadjusted_pvalues[indices[0]];
  for (uint64_t i = 1; i < n; ++i) {
    const double scaled = static_cast<double>(n) / static_cast<double>(n - i) * unadjusted_pvalues[indices[i]];
    adjusted[indices[i]] = std::min(scaled, adjusted[indices[i - 1]]);
  }
  return adjusted;
}

std::vector<double> logrankScores(const std::vector<double>& time, const std::vector<double>& status) {
  const uint64_t n = status.size();
  std::vector<double> scores(n, 0);
  std::vector<uint64_t> indices = order(time, false);

  double cumsum = 0;
  uint64_t first = 0;
  while (first < n) {
    uint64_t last = first;
    while (last + 1 < n && time[indices[last + 1]] == time[indices[first]]) {
      ++last;
    }
    // One divisor serves the whole tie group, taken from its last position. For three distinct
    // times, all with status 1, cumsum grows by 1/3, 1/2 and 1, giving scores of about 0.67, 0.17
    // and -0.83.
    const double divisor = static_cast<double>(n - last);
    for (uint64_t j = first; j <= last; ++j) {
      cumsum += status[indices[j]] / divisor;
    }
    // A separate loop, so that tied samples all subtract the completed sum.
    for (uint64_t j = first; j <= last; ++j) {
      scores[indices[j]] = status[indices[j]] - cumsum;
    }
    first = last + 1;
  }
  return scores;
}

uint64_t binomialCoeff(uint64_t n, uint64_t k) {
  if (k > n) {
    return 0;
  }
  if (k == 0 || k == n) {
    return 1;
  }
  // Pascal's rule: 5 over 2 is 4 + 6 = 10. Nothing is stored between calls, so the work grows with
  // the result itself.
  return binomialCoeff(n - 1, k - 1) + binomialCoeff(n - 1, k);
}

// values[i] belongs to sampleIDs[i] on entry; afterwards sampleIDs is sorted by value while values
// is unchanged. The cutpoints must ascend, because cursor only moves forward. Cutpoints {2, 5} and
// values 1, 2, 3, 9 add {2, 1, 1}: a value equal to a cutpoint stays on its left.
void sortAndCount(std::vector<uint64_t>& sampleIDs, const std::vector<double>& values, std::vector<double> cutpoints,
    std::vector<uint64_t>& counts) {
  std::vector<std::pair<double, uint64_t>> pairs;
  pairs.reserve(sampleIDs.size());
  for (uint64_t i = 0; i < sampleIDs.size(); ++i) {
    pairs.emplace_back(values[i], sampleIDs[i]);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
      [](const std::pair<double, uint64_t>& a, const std::pair<double, uint64_t>& b) {
        return lessNaNLast(a.first, b.first);
      });

  // Only new elements are zeroed, so entries already in counts are added to.
  counts.resize(cutpoints.size() + 1, 0);
  uint64_t cursor = 0;
  for (uint64_t i = 0; i < pairs.size(); ++i) {
    sampleIDs[i] = pairs[i].second;
    while (cursor < cutpoints.size() && pairs[i].first > cutpoints[cursor]) {
      ++cursor;
    }
    ++counts[cursor];
  }
}

}  // namespace quillmoor
