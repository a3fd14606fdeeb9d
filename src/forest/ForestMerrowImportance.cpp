// The Merrow VIM: split scores of every tree's root splits, the best splits
// of every variable across the forest, and the permutation importance of
// those splits averaged over the trees.

#include "forest/Forest.h"

#include <algorithm>
#include <numeric>

#include "common/Host.h"

namespace quillmoor {

// The split scores have to be complete before the best splits can be chosen, since these are
// ranked across all trees.
void Forest::computeMerrowVIM() {
  resetInterrupt();
  computeSplitCriterionValues();
  computeMerrowVIMFromSplitScores();
}

void Forest::computeSplitCriterionValues() {
  runWorkers("Calculating split criterion values for variable importance..", num_trees,
      [this](uint32_t thread_idx) { computeSplitCriterionValuesInThread(thread_idx); });
  // Trees left without split scores by an interrupt cannot be collected.
  throwIfStopped();
}

void Forest::computeMerrowVIMFromSplitScores() {
  std::vector<std::vector<uint64_t>> best_trees(num_variables);
  determineAndMarkBestSplitsPerVariable(best_trees);

  progress = 0;
  // Each worker adds to a vector of its own, one entry per column, so the threads need no lock.
  // The vectors are summed once all workers are done.
  std::vector<std::vector<double>> accumulators(num_threads, std::vector<double>(num_variables, 0.0));
  runWorkers("Computing permutation importance..", num_trees, [this, &accumulators](uint32_t thread_idx) {
    computeTreeImportanceInThread(thread_idx, accumulators[thread_idx]);
  });
  // Stops here after an interrupt, because the sums would lack some trees while
  // combineMerrowImportance divides by num_trees.
  throwIfStopped();

  combineMerrowImportance(accumulators);
}

void Forest::determineAndMarkBestSplitsPerVariable(std::vector<std::vector<uint64_t>>& best_trees) {
  std::vector<std::vector<SplitData>> splits_per_var(num_variables);
  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->collectSplits(i, splits_per_var);
  }

  std::vector<uint64_t> columns(num_variables);
  // List v holds the splits of column v here, so the mapping from lists to columns is the
  // identity.
  std::iota(columns.begin(), columns.end(), 0);
  std::vector<BestSplitSet> best_splits_per_var;
  chooseBestSplits(splits_per_var, columns, best_splits_per_var, best_trees);

  for (uint64_t i = 0; i < trees.size(); ++i) {
    trees[i]->markBestSplits(i, best_splits_per_var);
  }
}

// Cuts each list in place to its best splits, so the caller's lists are changed. list_columns[v]
// names the column of list v and must have an entry for every list.
void Forest::chooseBestSplits(std::vector<std::vector<SplitData>>& splits_per_list,
    const std::vector<uint64_t>& list_columns, std::vector<BestSplitSet>& best_splits,
    std::vector<std::vector<uint64_t>>& best_trees) const {
  const uint64_t num_lists = splits_per_list.size();
  best_splits.assign(num_lists, BestSplitSet());
  best_trees.resize(num_lists);

  bool warning_due = false;
  for (uint64_t v = 0; v < num_lists; ++v) {
    std::vector<SplitData>& splits = splits_per_list[v];
    // Only a flag is set, so the warning is printed at most once however many variables need it.
    if (selectBestSplits(splits, prop_best_splits, isNoSplitColumn(list_columns[v]))) {
      warning_due = true;
    }
    for (const SplitData& split : splits) {
      best_splits[v].insert({split.treeID, split.nodeID});
    }
    best_trees[v] = uniqueTreeIDs(splits);
  }

  if (warning_due) {
    host().console() << "Warning: The specified prop.best.splits value would have resulted in fewer than 5 best "
                        "splits being used for some variables in the variable importance. For these, 5 best splits "
                        "were used. Consider increasing the number of trees or the value of prop.best.splits."
                     << std::endl;
  }
}

// Sorts by falling score, drops splits without a value and keeps the leading share. With a
// proportion of 0.25, 200 splits leave 50; 12 would leave 3, which is raised to 5; and 3 would
// leave 0, so all 3 are kept. Returns whether that minimum was applied.
bool Forest::selectBestSplits(std::vector<SplitData>& splits, double prop_best_splits, bool exempt) {
  // The stable sort keeps splits with equal scores in the order they were collected, so the cut
  // between ties is reproducible.
  std::stable_sort(splits.begin(), splits.end(),
      [](const SplitData& a, const SplitData& b) { return a.criterion_value > b.criterion_value; });
  // Everything from the first split without a value is erased, which relies on kNoCriterionValue
  // sorting behind all real scores.
  auto first_without_value = std::find_if(splits.begin(), splits.end(),
      [](const SplitData& split) { return split.criterion_value == kNoCriterionValue; });
  splits.erase(first_without_value, splits.end());

  // A proportion of 1 or above keeps every split: there are no more to keep.
  const uint64_t n = splits.size();
  const double wanted = static_cast<double>(n) * prop_best_splits;
  uint64_t k = n;
  // The negated comparison also catches NaN, which then gives k = 0 below instead of an undefined
  // conversion to an integer.
  if (!(wanted >= static_cast<double>(n))) {
    k = wanted > 0 ? static_cast<uint64_t>(wanted) : 0;
  }
  bool warning_due = false;
  if (k <= 4 && !exempt) {
    k = n < 5 ? n : 5;
    warning_due = true;
  }
  splits.resize(k);
  return warning_due;
}

// Returns the IDs in order of first appearance, so the tree with the best split comes first: 7, 2,
// 7, 5 gives 7, 2, 5. The sorted vector seen serves only for the binary search.
std::vector<uint64_t> Forest::uniqueTreeIDs(const std::vector<SplitData>& splits) {
  std::vector<uint64_t> treeIDs;
  std::vector<uint64_t> seen;
  for (const SplitData& split : splits) {
    auto pos = std::lower_bound(seen.begin(), seen.end(), split.treeID);
    if (pos == seen.end() || *pos != split.treeID) {
      seen.insert(pos, split.treeID);
      treeIDs.push_back(split.treeID);
    }
  }
  return treeIDs;
}

void Forest::combineMerrowImportance(const std::vector<std::vector<double>>& accumulators) {
  std::vector<double> per_column(num_variables, 0.0);
  for (uint64_t j = 0; j < num_variables; ++j) {
    for (const auto& accumulator : accumulators) {
      per_column[j] += accumulator[j];
    }
  }

  variable_importance.clear();
  for (uint64_t j = 0; j < num_variables; ++j) {
    // Columns that are never split on get no entry, so later ones move up: if column 2 is left
    // out, entry 2 belongs to column 3. The mean is over all trees, including those that added
    // nothing for the column.
    if (!isNoSplitColumn(j)) {
      variable_importance.push_back(per_column[j] / static_cast<double>(num_trees));
    }
  }
}

bool Forest::isNoSplitColumn(uint64_t varID) const {
  const auto& no_split_columns = data->getNoSplitColumns();
  return std::find(no_split_columns.begin(), no_split_columns.end(), varID) != no_split_columns.end();
}

}  // namespace quillmoor
