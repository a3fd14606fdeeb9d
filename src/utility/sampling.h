#ifndef QUILLMOOR_SAMPLING_H_
#define QUILLMOOR_SAMPLING_H_

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace quillmoor {

// Uniform integer in [a, b] from the standard distribution over `gen`.
uint64_t drawUniformInteger(std::mt19937_64& gen, uint64_t a, uint64_t b);

// Uniform double in [0, 1): one generator output times 2^-64; a result of 1
// is replaced by the largest double below 1.
double drawUniformUnit(std::mt19937_64& gen);

// Normalised cumulative weights of a discrete distribution: the weights are
// divided by their sum and summed up; the last entry is exactly 1.
std::vector<double> cumulativeProbabilities(const std::vector<double>& weights);

// One draw from the distribution with these weights and their cumulative
// probabilities: the first position whose cumulative probability is >= u.
// With fewer than two positions it is always 0 and the generator is left
// alone. A position of weight 0 is never returned (rounding that would hit
// one moves to the nearest position of positive weight).
uint64_t drawDiscrete(const std::vector<double>& cumulative, const std::vector<double>& weights, std::mt19937_64& gen);

// Draws `num_samples_to_draw` distinct indices from 0 .. range_size - 1 that
// are not in `skip` (ascending, distinct). Rejection sampling for small
// draws, partial Fisher-Yates otherwise.
void drawWithoutReplacementSkip(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t range_size, const std::vector<uint64_t>& skip, uint64_t num_samples_to_draw);

// Appends the draws to `result`.
void drawWithoutReplacementSimple(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t range_size, const std::vector<uint64_t>& skip, uint64_t num_samples_to_draw);

// Whether drawWithoutReplacementSkip takes the partial Fisher-Yates draw.
bool skipDrawIsFisherYates(uint64_t range_size, uint64_t num_samples_to_draw);

// The pool of the partial Fisher-Yates draw: 0 .. range_size - 1 without
// `skip`, ascending, replacing the contents of `pool`.
void listUnskipped(std::vector<uint64_t>& pool, uint64_t range_size, const std::vector<uint64_t>& skip);

// The partial Fisher-Yates draw from a listed pool, in place: `pool` keeps
// its first num_samples_to_draw entries after the swaps. Repeated draws from
// one range list the pool once and draw from copies.
void drawFromPoolFisherYates(std::vector<uint64_t>& pool, std::mt19937_64& random_number_generator,
    uint64_t num_samples_to_draw);

// Replaces the contents of `result`.
void drawWithoutReplacementFisherYates(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t range_size, const std::vector<uint64_t>& skip, uint64_t num_samples_to_draw);

// Weighted draw of distinct entries of `indices` (one weight per entry).
void drawWithoutReplacementWeighted(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    const std::vector<uint64_t>& indices, uint64_t num_samples_to_draw, const std::vector<double>& weights);

// Weighted draw of distinct indices from 0 .. max_index.
void drawWithoutReplacementWeighted(std::vector<uint64_t>& result, std::mt19937_64& random_number_generator,
    uint64_t max_index, uint64_t num_samples_to_draw, const std::vector<double>& weights);

// First n_first entries of a random permutation of 0 .. n_all - 1 go to
// `first`, the rest to `second`. The generator is a copy.
void shuffleAndSplit(std::vector<uint64_t>& first, std::vector<uint64_t>& second, uint64_t n_all, uint64_t n_first,
    std::mt19937_64 random_number_generator);

// As shuffleAndSplit, appending and translating each index through `mapping`.
void shuffleAndSplitAppend(std::vector<uint64_t>& first, std::vector<uint64_t>& second, uint64_t n_all,
    uint64_t n_first, const std::vector<uint64_t>& mapping, std::mt19937_64 random_number_generator);

// Value with the largest count; ties broken at random with the generator copy.
double mostFrequentValue(const std::unordered_map<double, uint64_t>& value_counts,
    std::mt19937_64 random_number_generator);

}  // namespace quillmoor

#endif  // QUILLMOOR_SAMPLING_H_
