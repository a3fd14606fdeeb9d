// Representative tree roots: per variable of interest the tree whose root
// best represents how the forest's roots use it, with its score vector;
// the forest is then reduced to these trees.

#include "forest/Forest.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quillmoor {

// Works in a fixed order: workers score the splits out of bag, the best splits give candidate
// trees per variable, and one tree is chosen from each candidate list. All frequencies and scores
// are taken while the full forest still exists, because keep_trees drops and renumbers trees.
// Afterwards position r holds the tree for repr_varIDs[r].
void Forest::repr_trees() {
  resetInterrupt();
  runWorkers("Calculating split criterion values for variable importance..", num_trees,
      [this](uint32_t thread_idx) { computeOOBSplitCriterionValuesInThread(thread_idx); });
  // An interrupt during scoring leaves here, before any tree is marked or removed.
  throwIfStopped();

  const uint64_t num_repr = repr_varIDs.size();
  std::vector<std::vector<uint64_t>> best_trees(num_repr);
  determineAndMarkBestOOBSplitsPerVariable(best_trees);
  // Ascending tree IDs make the choice repeatable: closestCandidate keeps the first of equal
  // candidates, so a tie goes to the lowest ID.
  for (auto& candidates : best_trees) {
    std::sort(candidates.begin(), candidates.end());
  }

  std::vector<uint64_t> all_treeIDs(trees.size());
  std::iota(all_treeIDs.begin(), all_treeIDs.end(), 0);
  const std::vector<double> overall_frequencies = rootSplitFrequencies(all_treeIDs);

  std::vector<uint64_t> chosen_treeIDs(num_repr);
  // A variable without candidates gets tree 0, and its scores below are all zero because its
  // frequencies are.
  for (uint64_t r = 0; r < num_repr; ++r) {
    chosen_treeIDs[r] = getReprTree(best_trees[r]);
  }

  std::vector<std::vector<double>> scores(num_repr);
  for (uint64_t r = 0; r < num_repr; ++r) {
    scores[r] = reprScores(rootSplitFrequencies(best_trees[r]), overall_frequencies);
  }

  // A tree chosen for several variables keeps the scores set last; its
  // copies are made afterwards, by keep_trees.
  for (uint64_t r = 0; r < num_repr; ++r) {
    trees[chosen_treeIDs[r]]->setScoreVector(scores[r]);
  }

  keep_trees(chosen_treeIDs);
}

// Needs two passes over the trees, since the best splits are known only after every tree has
// delivered its own. The tree index goes along in both passes to tie a split to its tree.
void Forest::determineAndMarkBestOOBSplitsPerVariable(std::vector<std::vector<uint64_t>>& best_trees) {
  std::vector<std::vector<SplitData>> splits_per_repr(repr_varIDs.size());
  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->collectOOBSplits(i, splits_per_repr);
  }

  std::vector<BestSplitSet> best_splits_per_repr;
  chooseBestSplits(splits_per_repr, repr_varIDs, best_splits_per_repr, best_trees);

  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->markBestOOBSplits(i, best_splits_per_repr);
  }
}

// Row i of profiles belongs to candidates[i]; computeUv is therefore given the position in the
// list, not the tree ID.
uint64_t Forest::getReprTree(const std::vector<uint64_t>& candidates) const {
  std::vector<std::vector<double>> profiles(candidates.size(), std::vector<double>(num_variables, 0.0));
  for (uint64_t i = 0; i < candidates.size(); ++i) {
    trees[candidates[i]]->computeUv(i, profiles);
  }
  return closestCandidate(candidates, profiles);
}

// Picks the candidate with the smallest sum of squared distances to the others. One-column
// profiles 0, 1 and 5 have pair distances 1, 25 and 16, so the sums are 26, 17 and 41 and the
// second is chosen.
uint64_t Forest::closestCandidate(const std::vector<uint64_t>& candidates,
    const std::vector<std::vector<double>>& profiles) {
  if (candidates.empty()) {
    return 0;
  }

  // Distances are symmetric: each pair is computed once and added to both
  // sums, each sum still receiving its terms in candidate order.
  const uint64_t m = candidates.size();
  std::vector<double> distance_sums(m, 0.0);
  for (uint64_t i = 0; i < m; ++i) {
    for (uint64_t j = i + 1; j < m; ++j) {
      double distance = 0;
      for (uint64_t col = 0; col < profiles[i].size(); ++col) {
        const double difference = profiles[i][col] - profiles[j][col];
        distance += difference * difference;
      }
      distance_sums[i] += distance;
      distance_sums[j] += distance;
    }
  }

  // Starting from the first candidate gives a valid ID even if no sum compares below the maximum,
  // as with NaN. The strict comparison keeps the earlier candidate on a tie.
  uint64_t chosen = candidates[0];
  double smallest_sum = std::numeric_limits<double>::max();
  for (uint64_t i = 0; i < m; ++i) {
    if (distance_sums[i] < smallest_sum) {
      smallest_sum = distance_sums[i];
      chosen = candidates[i];
    }
  }
  return chosen;
}

// Shares of the counts summed over the given trees: counts 3, 1 and 0 become 0.75, 0.25 and 0.
// Without any counts the result stays all zero instead of dividing by zero.
std::vector<double> Forest::rootSplitFrequencies(const std::vector<uint64_t>& treeIDs) const {
  std::vector<uint64_t> counts(num_variables, 0);
  for (uint64_t treeID : treeIDs) {
    trees[treeID]->countVariables(counts);
  }
  // The typed start value makes the sum run in 64 bits; a plain 0 would add up in int.
  const uint64_t total = std::accumulate(counts.begin(), counts.end(), uint64_t(0));
  std::vector<double> frequencies(num_variables, 0.0);
  if (total != 0) {
    for (uint64_t col = 0; col < num_variables; ++col) {
      frequencies[col] = static_cast<double>(counts[col]) / static_cast<double>(total);
    }
  }
  return frequencies;
}

// Scores lie from 0 to below 1, with 0.5 where a variable is as frequent among the candidates as
// overall. Frequencies of 0.3 among candidates and 0.1 overall give 0.3 / 0.4 = 0.75. Columns with
// an overall frequency of 0 keep score 0, which avoids 0/0.
std::vector<double> Forest::reprScores(const std::vector<double>& candidate_frequencies,
    const std::vector<double>& overall_frequencies) {
  std::vector<double> scores(overall_frequencies.size(), 0.0);
  for (uint64_t col = 0; col < scores.size(); ++col) {
    const double overall = overall_frequencies[col];
    if (overall > 0) {
      scores[col] = candidate_frequencies[col] / (overall + candidate_frequencies[col]);
    }
  }
  return scores;
}

// Keeps the listed trees in list order, repeats included: the list 5, 2, 5 gives tree 5, tree 2
// and a clone of tree 5.
void Forest::keep_trees(const std::vector<uint64_t>& tree_IDs) {
  // Checked before anything moves, so that a refused list leaves the forest whole.
  for (uint64_t treeID : tree_IDs) {
    if (treeID >= trees.size()) {
      throw std::out_of_range("keep_trees(): index out of range");
    }
  }

  const uint64_t not_kept = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> kept_position(trees.size(), not_kept);
  std::vector<std::unique_ptr<Tree>> kept_trees;
  kept_trees.reserve(tree_IDs.size());
  for (uint64_t treeID : tree_IDs) {
    if (kept_position[treeID] == not_kept) {
      kept_position[treeID] = kept_trees.size();
      kept_trees.push_back(std::move(trees[treeID]));
    } else {
      // The first mention moved the tree out of trees and left a null pointer there, so the clone
      // is taken from its new place.
      kept_trees.push_back(kept_trees[kept_position[treeID]]->clone());
    }
  }

  // Trees not listed are destroyed here. num_trees must follow, as predict refuses to run when it
  // differs from the number of trees.
  trees = std::move(kept_trees);
  num_trees = trees.size();
}

}  // namespace quillmoor
