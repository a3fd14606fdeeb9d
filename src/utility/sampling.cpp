/*
 * Draws distinct indices at random, uniformly or by weight, and splits shuffled index ranges in
 * two. Uniform draws either reject repeats or swap within a listed pool, depending on how many are
 * wanted; weighted draws check the weights, build the cumulative probabilities once and repeat
 * drawDiscrete until an unused position comes up. The draw functions advance the caller's
 * generator by reference, so the number and order of their generator calls shape later results,
 * while the shuffles and mostFrequentValue use up a copy.
 */
#include "utility/sampling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quillmoor {

namespace {

// Largest double below 1.
constexpr double kLargestBelowOne = 0.9999999999999999;

// The rejection loops end only if enough distinct positions can be drawn:
// the positive-weight ones, or the single position of a degenerate
// distribution.
void checkWeights(const std::vector<double>& weights, uint64_t num_candidates, uint64_t num_samples_to_draw) {
  if (num_samples_to_draw == 0) {
    return;
  }
  if (weights.size() != num_candidates) {
    throw std::runtime_error("Number of weights not equal to number of candidates in weighted draw.");
  }
  uint64_t num_positive = 0;
  for (double w : weights) {
    // Written as a negation so that NaN, which fails every comparison, is rejected too.
    if (!(w >= 0) || std::isinf(w)) {
      throw std::runtime_error("Weights for drawing without replacement must be finite and not negative.");
    }
    if (w > 0) {
      ++num_positive;
    }
  }
  // A lone candidate can be drawn even at weight 0, because drawDiscrete then returns 0 without
  // reading the weight. Weights {0, 2, 0, 1} leave two reachable positions, so a request for three
  // is refused.
  uint64_t reachable = weights.size() < 2 ? weights.size() : num_positive;
  if (num_samples_to_draw > reachable) {
    throw std::runtime_error("Not enough positive weights to draw " + std::to_string(num_samples_to_draw) +
                             " distinct samples without replacement.");
  }
}

void throwTooManyDraws(uint64_t num_samples_to_draw, uint64_t num_available) {
  throw std::runtime_error("Cannot draw " + std::to_string(num_samples_to_draw) + " distinct indices out of " +
                           std::to_string(num_available) + ".");
}

// Maps a draw from 0 .. range_size - |skip| - 1 to the value it stands for
// once the ascending `skip` entries are left out.
uint64_t shiftPastSkipped(uint64_t x, const std::vector<uint64_t>& skip) {
  // Relies on ascending order: each entry passed moves x up by one before the next is compared.
  // With skip {2, 3}, a draw of 2 becomes 3 and then 4, while 1 stays 1.
  for (uint64_t s : skip) {
    if (x >= s) {
      ++x;
    }
  }
  return x;
}

}  // namespace

// Normalised cumulative weights of a discrete distribution: the weights are
// divided by their sum and summed up; the last entry is exactly 1.
std::vector<double> cumulativeProbabilities(const std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) {
    sum += w;
  }
  std::vector<double> cumulative(weights.size());
  // Without negative weights the sums never decrease, which the binary search in drawDiscrete
  // needs.
  double running = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    running += weights[i] / sum;
    cumulative[i] = running;
  }
  if (!cumulative.empty()) {
    // Rounding can leave the total slightly off 1; with the last entry pinned, each u below 1
    // finds a position.
    cumulative.back() = 1;
  }
  return cumulative;
}

// One draw from the distribution: the first position whose cumulative
// probability is >= u. With fewer than two positions it is always 0 and the
// generator is left alone.
//
// A position of weight 0 is never returned: u = 0 would hit a leading zero
// weight, and rounding can leave the sum before trailing zero weights just
// below 1; both are moved to the nearest position of positive weight.
uint64_t drawDiscrete(const std::vector<double>& cumulative, const std::vector<double>& weights, std::mt19937_64& gen) {
  if (cumulative.size() < 2) {
    return 0;
  }
  double u = drawUniformUnit(gen);
  // With cumulative {0.2, 0.7, 1}, u = 0.5 gives position 1, and u = 0.2 gives position 0 because
  // equality counts as reached.
  uint64_t k = std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
  if (k >= cumulative.size()) {
    k = cumulative.size() - 1;
  }
  if (weights[k] > 0) {
    return k;
  }
  for (uint64_t j = k + 1; j < weights.size(); ++j) {
    if (weights[j] > 0) {
      return j;
    }
  }
  // The test comes before the decrement, so j runs from k - 1 down to 0 and the unsigned counter
  // is not used after wrapping. This downward search serves trailing zero weights, where the
  // upward one finds nothing.
  for (uint64_t j = k; j-- > 0;) {
    if (weights[j] > 0) {
      return j;
    }
  }
  return k;
}

uint64_t drawUniformInteger(std::mt19937_64& gen, uint64_t a, uint64_t b) {
  std::uniform_int_distribution<uint64_t> distribution(a, b);
  return distribution(gen);
}

double drawUniformUnit(std::mt19937_64& gen) {
  double value = std::ldexp(static_cast<double>(gen()), -64);
  // Outputs close to 2^64 round up to 2^64 when converted to double, and scale to exactly 1.
  if (value >= 1) {
    value = kLargestBelowOne;
  }
  return value;
}

bool skipDrawIsFisherYates(uint64_t range_size, uint64_t num_samples_to_draw) {
  // The division is an integer one: for a range of 105 the bound is 10, so 9 draws use rejection
  // and 10 use Fisher-Yates. Ranges below 10 have a bound of 0 and take Fisher-Yates for any
  // request.
  return !(num_samples_to_draw < range_size / 10);
}

void drawWithoutReplacementSkip(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t range_size, const std::vector<uint64_t>& skip, uint64_t num_samples_to_draw) {
  // Entries already in result survive only the rejection branch, which appends; the other branch
  // overwrites them.
  if (!skipDrawIsFisherYates(range_size, num_samples_to_draw)) {
    drawWithoutReplacementSimple(result, random_number_generator, range_size, skip, num_samples_to_draw);
  } else {
    drawWithoutReplacementFisherYates(result, random_number_generator, range_size, skip, num_samples_to_draw);
  }
}

void drawWithoutReplacementSimple(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t range_size, const std::vector<uint64_t>& skip, uint64_t num_samples_to_draw) {
  // The size of skip is compared first so that the subtraction cannot wrap below zero.
  if (skip.size() > range_size || num_samples_to_draw > range_size - skip.size()) {
    throwTooManyDraws(num_samples_to_draw, skip.size() > range_size ? 0 : range_size - skip.size());
  }
  result.reserve(result.size() + num_samples_to_draw);
  std::vector<bool> drawn(range_size, false);
  // Wraps if skip covers the whole range, but the check above then admits only zero draws and the
  // value goes unused.
  const uint64_t max_draw = range_size - skip.size() - 1;
  for (uint64_t i = 0; i < num_samples_to_draw; ++i) {
    uint64_t x;
    // At least one undrawn value remains on each round, since the request was checked against the
    // number available. Values already drawn cost an extra generator call.
    do {
      x = shiftPastSkipped(drawUniformInteger(random_number_generator, 0, max_draw), skip);
    } while (drawn[x]);
    drawn[x] = true;
    result.push_back(x);
  }
}

void listUnskipped(std::vector<uint64_t>& pool, uint64_t range_size, const std::vector<uint64_t>& skip) {
  pool.clear();
  pool.reserve(range_size);
  for (uint64_t i = 0; i < range_size; ++i) {
    // A linear search per value, so this step works for an unsorted skip as well, at a cost of
    // range_size times its length.
    if (std::find(skip.begin(), skip.end(), i) == skip.end()) {
      pool.push_back(i);
    }
  }
}

void drawFromPoolFisherYates(std::vector<uint64_t>& pool, std::mt19937_64& random_number_generator,
    uint64_t num_samples_to_draw) {
  if (num_samples_to_draw > pool.size()) {
    throwTooManyDraws(num_samples_to_draw, pool.size());
  }
  const uint64_t last = pool.size() - 1;
  for (uint64_t i = 0; i < num_samples_to_draw; ++i) {
    // Entries before i are final; the swap picks one of the rest with equal chance, including i
    // itself. From {0, 1, 2, 3}, j = 2 at i = 0 gives {2, 1, 0, 3}, and the next round chooses
    // among 1, 0 and 3.
    uint64_t j = drawUniformInteger(random_number_generator, i, last);
    std::swap(pool[i], pool[j]);
  }
  pool.resize(num_samples_to_draw);
}

void drawWithoutReplacementFisherYates(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t range_size, const std::vector<uint64_t>& skip, uint64_t num_samples_to_draw) {
  // The result vector doubles as the pool, so no second vector is needed.
  listUnskipped(result, range_size, skip);
  drawFromPoolFisherYates(result, random_number_generator, num_samples_to_draw);
}

void drawWithoutReplacementWeighted(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    const std::vector<uint64_t>& indices, uint64_t num_samples_to_draw, const std::vector<double>& weights) {
  // Ensures that enough positions are reachable for the rejection loop below to end.
  checkWeights(weights, indices.size(), num_samples_to_draw);
  std::vector<double> cumulative = cumulativeProbabilities(weights);

  result.reserve(result.size() + num_samples_to_draw);
  std::vector<bool> drawn(indices.size(), false);
  for (uint64_t i = 0; i < num_samples_to_draw; ++i) {
    uint64_t k;
    // Redrawing repeats with unchanged probabilities amounts to choosing among the remaining
    // positions in proportion to their weights. When one weight dominates, many redraws can follow
    // once its position is taken.
    do {
      k = drawDiscrete(cumulative, weights, random_number_generator);
    } while (drawn[k]);
    drawn[k] = true;
    result.push_back(indices[k]);
  }
}

void drawWithoutReplacementWeighted(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t max_index, uint64_t num_samples_to_draw, const std::vector<double>& weights) {
  // max_index is itself a candidate, hence one more weight than its value. Positions are the drawn
  // indices here, with no translation.
  checkWeights(weights, max_index + 1, num_samples_to_draw);
  std::vector<double> cumulative = cumulativeProbabilities(weights);

  result.reserve(result.size() + num_samples_to_draw);
  std::vector<bool> drawn(weights.size(), false);
  for (uint64_t i = 0; i < num_samples_to_draw; ++i) {
    uint64_t k;
    do {
      k = drawDiscrete(cumulative, weights, random_number_generator);
    } while (drawn[k]);
    drawn[k] = true;
    result.push_back(k);
  }
}

void shuffleAndSplit(std::vector<uint64_t>& first, std::vector<uint64_t>& second, uint64_t n_all, uint64_t n_first,
    std::mt19937_64 random_number_generator) {
  first.resize(n_all);
  for (uint64_t i = 0; i < n_all; ++i) {
    first[i] = i;
  }
  std::shuffle(first.begin(), first.end(), random_number_generator);

  // n_first must not exceed n_all, or the unsigned difference wraps. The tail is copied out before
  // first is cut down to its share.
  second.resize(n_all - n_first);
  std::copy(first.begin() + n_first, first.end(), second.begin());
  first.resize(n_first);
}

void shuffleAndSplitAppend(std::vector<uint64_t>& first, std::vector<uint64_t>& second, uint64_t n_all,
    uint64_t n_first, const std::vector<uint64_t>& mapping, std::mt19937_64 random_number_generator) {
  const uint64_t old_size = first.size();
  first.resize(old_size + n_all);
  // Taken after the resize, which may move the storage and invalidate earlier iterators. Only
  // entries from here on are shuffled, mapped and split; older ones keep their place.
  auto block = first.begin() + old_size;
  for (uint64_t i = 0; i < n_all; ++i) {
    block[i] = i;
  }
  std::shuffle(block, first.end(), random_number_generator);
  // mapping needs an entry for each of 0 .. n_all - 1. With mapping {5, 8, 9}, the shuffled block
  // 2, 0, 1 becomes 9, 5, 8.
  for (auto it = block; it != first.end(); ++it) {
    *it = mapping[*it];
  }

  second.insert(second.end(), block + n_first, first.end());
  first.resize(old_size + n_first);
}

double mostFrequentValue(const std::unordered_map<double, uint64_t>& value_counts,
    std::mt19937_64 random_number_generator) {
  std::vector<double> major_values;
  uint64_t max_count = 0;
  // One pass keeps the values tied at the highest count so far, and a higher count restarts the
  // list: counts of 3, 5 and 5 leave the last two values, whichever order the map yields them in.
  for (const auto& entry : value_counts) {
    if (entry.second > max_count) {
      max_count = entry.second;
      major_values.clear();
      major_values.push_back(entry.first);
    } else if (entry.second == max_count) {
      major_values.push_back(entry.first);
    }
  }
  // An empty map has no winner and gives NaN.
  if (major_values.empty()) {
    return std::nan("");
  }
  if (major_values.size() == 1) {
    return major_values[0];
  }
  return major_values[drawUniformInteger(random_number_generator, 0, major_values.size() - 1)];
}

}  // namespace quillmoor
