// The run sequence: the work of a request (grow, out-of-bag error, Merrow
// VIM, prediction), the phases of growing and predicting, the tree seeds,
// the division of trees into worker ranges and the interrupt check after a
// phase.

#include "forest/Forest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "common/UserInterrupt.h"

namespace quillmoor {

namespace {

// Rows per block of a streamed prediction.
constexpr uint64_t kMinPredictionBlock = 256;
constexpr uint64_t kMaxPredictionBlock = 16384;
// Blocks per worker of a streamed prediction, when the rows allow.
constexpr uint64_t kPredictionBlocksPerWorker = 8;

}  // namespace

void Forest::run(bool compute_oob_error) {
  if (repr_tree_mode) {
    repr_trees();
  } else if (prediction_mode) {
    predict();
  } else {
    grow();
    if (compute_oob_error) {
      computePredictionError();
    }
    if (isMerrowFamily(tree_settings.importance_mode)) {
      computeMerrowVIM();
    }
  }
}

void Forest::grow() {
  std::vector<std::vector<double>> accumulators = growTrees(0);
  if (isImpurityFamily(tree_settings.importance_mode)) {
    addWorkerImportance(accumulators);
  }
}

std::vector<std::vector<double>> Forest::growTrees(uint64_t first_tree) {
  setThreadTreeRanges();
  growInternal();
  for (uint64_t i = 0; i < num_trees; ++i) {
    initTree(i, first_tree + i);
    trees[i]->setStopFlag(&interrupted);
  }

  variable_importance.resize(num_independent_variables, 0.0);

  resetInterrupt();
  std::vector<std::vector<double>> accumulators(num_threads, std::vector<double>(numImpuritySlots(), 0.0));
  // Each worker sums the impurity decreases of its own range of trees, and
  // the sums are added in worker order. Without such sums nothing depends on
  // which worker grows a tree (each tree draws from its own seed), and the
  // workers take the trees one at a time: a worker on a core that runs
  // slower (a shared machine) then grows fewer of them, and both finish
  // together.
  std::atomic<uint64_t> next_tree{0};
  std::atomic<uint64_t>* shared_trees = numImpuritySlots() == 0 ? &next_tree : nullptr;
  runWorkers("Growing trees..", num_trees, [this, &accumulators, shared_trees](uint32_t thread_idx) {
    growTreesInThread(thread_idx, &accumulators[thread_idx], shared_trees);
  });
  throwIfStopped();
  return accumulators;
}

uint64_t Forest::numImpuritySlots() const {
  // Under the corrected mode the shadow copies have slots of their own after
  // the independent variables.
  if (!isImpurityFamily(tree_settings.importance_mode)) {
    return 0;
  }
  return tree_settings.importance_mode == IMPORTANCE_IMPURITY_CORRECTED ? 2 * num_independent_variables
                                                                        : num_independent_variables;
}

void Forest::predict() {
  // Without a loaded forest the aggregation would read trees that do not exist.
  if (trees.size() != num_trees) {
    throw std::runtime_error("Number of loaded trees not equal to num_trees.");
  }

  resetInterrupt();
  if (aggregatesPredictions()) {
    allocatePredictMemory();
    // Blocks small enough that a block's rows and sums stay in the caches
    // while every tree walks them; large enough that packing a tree's nodes
    // once per block costs little beside the walks. The workers take the
    // blocks one at a time, so that a worker on a core that runs slower
    // (a shared machine) takes fewer of them and both finish together;
    // several blocks per worker leave room for that.
    const uint64_t blocks = kPredictionBlocksPerWorker * num_threads;
    const uint64_t rows_per_block = (num_samples + blocks - 1) / blocks;
    const uint64_t block_size = std::max<uint64_t>(kMinPredictionBlock, std::min(kMaxPredictionBlock, rows_per_block));
    progress = 0;
    std::atomic<uint64_t> next_block{0};
    runWorkers("Predicting..", (num_samples + block_size - 1) / block_size,
        [this, block_size, &next_block](uint32_t) { predictBlocksInThread(next_block, block_size); });
    throwIfStopped();
    return;
  }
  runWorkers("Predicting..", num_trees,
      [this](uint32_t thread_idx) { predictTreesInThread(thread_idx, data.get(), false); });
  // Trees left unpredicted by an interrupt must not be aggregated.
  throwIfStopped();

  allocatePredictMemory();

  progress = 0;
  runWorkers("Aggregating predictions..", num_samples,
      [this](uint32_t thread_idx) { predictInternalInThread(thread_idx); });
  throwIfStopped();
}

void Forest::computePredictionError(const std::vector<GrownTreeState>* walked) {
  // Every worker goes through all trees, adding the out-of-bag values of its
  // own samples: each sample's sum is taken in tree order, and no tree keeps
  // a terminal node per out-of-bag sample.
  progress = 0;
  allocateOobMemory();
  oob_tree_counts.assign(num_samples, 0);
  runWorkers("Computing prediction error..", num_trees * num_threads,
      [this, walked](uint32_t thread_idx) { addOobValuesInThread(thread_idx, walked); });
  throwIfStopped();

  computePredictionErrorInternal();
  std::vector<uint64_t>().swap(oob_tree_counts);
}

uint32_t Forest::treeSeed(uint64_t forest_idx) {
  if (seed != 0) {
    return seed * static_cast<uint32_t>(forest_idx + 1);
  }
  return static_cast<uint32_t>(rng() >> 32);
}

void Forest::initTree(uint64_t tree_idx, uint64_t forest_idx) {
  const auto& weights = split_select_weights.size() > 1 ? split_select_weights[forest_idx] : split_select_weights[0];
  const auto& inbag = manual_inbag.size() > 1 ? manual_inbag[forest_idx] : manual_inbag[0];
  const TreeLists lists{&always_split_varIDs, &split_select_varIDs, &weights, &case_weights, &inbag, &sample_fraction,
      &repr_varIDs};
  trees[tree_idx]->init(data.get(), tree_settings, dependent_varID, num_samples, treeSeed(forest_idx), lists);
}

void Forest::addWorkerImportance(const std::vector<std::vector<double>>& accumulators) {
  const bool corrected = tree_settings.importance_mode == IMPORTANCE_IMPURITY_CORRECTED;
  for (uint64_t j = 0; j < variable_importance.size(); ++j) {
    for (const auto& accumulator : accumulators) {
      variable_importance[j] += accumulator[j];
    }
    if (corrected) {
      for (const auto& accumulator : accumulators) {
        variable_importance[j] -= accumulator[num_independent_variables + j];
      }
    }
  }
  for (double& importance : variable_importance) {
    importance /= static_cast<double>(num_trees);
  }
}

void Forest::equalSplit(std::vector<uint32_t>& result, uint32_t start, uint32_t end, uint32_t num_parts) {
  if (num_parts == 0) {
    return;
  }
  result.reserve(result.size() + num_parts + 1);

  if (num_parts == 1) {
    result.push_back(start);
    result.push_back(end + 1);
    return;
  }

  uint32_t length = end - start + 1;
  if (length < num_parts) {
    for (uint32_t i = start; i != end + 2; ++i) {
      result.push_back(i);
    }
    return;
  }

  uint32_t short_length = length / num_parts;
  auto long_length = static_cast<uint32_t>(std::ceil(length / static_cast<double>(num_parts)));
  uint32_t cut = length % num_parts;
  uint32_t long_end = start + cut * long_length;
  for (uint32_t i = start; i < long_end; i += long_length) {
    result.push_back(i);
  }
  for (uint64_t i = long_end; i <= static_cast<uint64_t>(end) + 1; i += short_length) {
    result.push_back(static_cast<uint32_t>(i));
  }
}

void Forest::setThreadTreeRanges() {
  thread_tree_ranges.clear();
  equalSplit(thread_tree_ranges, 0, static_cast<uint32_t>(num_trees - 1), num_threads);
}

void Forest::resetInterrupt() {
  interrupted = false;
  progress = 0;
  stopped_workers = 0;
}

void Forest::throwIfStopped() const {
  if (stopped_workers != 0) {
    throw UserInterrupt();
  }
}

}  // namespace quillmoor
