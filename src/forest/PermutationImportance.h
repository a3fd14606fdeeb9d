#ifndef QUILLMOOR_PERMUTATIONIMPORTANCE_H_
#define QUILLMOOR_PERMUTATIONIMPORTANCE_H_

#include <cstdint>
#include <vector>

namespace quillmoor {

// The permutation importance of a forest's predictors: per tree, how much
// its out-of-bag error grows when one predictor's values are permuted among
// the tree's out-of-bag rows, averaged over the trees.
struct PermutationImportance {
  // Per independent variable (in column order): the mean increase of the
  // trees' out-of-bag error.
  std::vector<double> importance;
  // Per independent variable: the standard error of that mean (the standard
  // deviation over the trees divided by the square root of their number);
  // NaN with fewer than two trees.
  std::vector<double> standard_error;
  // Trees with at least one out-of-bag row; only these count.
  uint64_t num_trees_used = 0;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_PERMUTATIONIMPORTANCE_H_
