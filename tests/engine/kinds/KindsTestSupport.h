// Test helpers of the classification and probability kinds: data with a
// class response and its class vectors, trees whose protected state the
// tests reach, and forests with a fixed worker count.

#ifndef QUILLMOOR_TESTS_KINDS_TEST_SUPPORT_H_
#define QUILLMOOR_TESTS_KINDS_TEST_SUPPORT_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ForestClassification.h"
#include "ForestProbability.h"
#include "TreeClassification.h"
#include "TreeProbability.h"
#include "forest/ForestTestSupport.h"
#include "tree/TreeTestAccess.h"

namespace quillmoor {
namespace kinds {

// A tree kind with its protected state and steps in reach.
template <typename Kind>
class Exposed : public Kind {
 public:
  using Kind::Kind;

  using Kind::child_nodeIDs;
  using Kind::end_pos;
  using Kind::inbag_counts;
  using Kind::num_samples_oob;
  using Kind::oob_sampleIDs;
  using Kind::prediction_terminal_nodeIDs;
  using Kind::random_end_pos;
  using Kind::random_start_pos;
  using Kind::rng;
  using Kind::sampleIDs;
  using Kind::split_values;
  using Kind::split_varIDs;
  using Kind::start_pos;

  using Kind::allocateMemory;
  using Kind::bootstrapClassWise;
  using Kind::bootstrapWithoutReplacementClassWise;
  using Kind::computeImpurityDecrease;
  using Kind::computeOOBSplitCriterionValue;
  using Kind::computeOOBSplitCriterionValuePermuted;
  using Kind::computeSplitCriterion;
  using Kind::evaluateRandomTree;
  using Kind::splitNodeInternal;

  // Makes the listed samples the only node (node 0) of the full tree.
  void setSingleNode(const std::vector<uint64_t>& samples) {
    sampleIDs = samples;
    start_pos[0] = 0;
    end_pos[0] = samples.size();
  }

  // The value searches on node 0, from a fresh best split.
  enum class Search { SMALL_Q, LARGE_Q, UNORDERED, EXTRATREES, EXTRATREES_UNORDERED };
  double search(Search search, uint64_t varID, double& best_decrease) {
    std::vector<uint64_t> node_class_counts;
    this->countClasses(start_pos[0], end_pos[0], node_class_counts);
    const uint64_t num_classes = node_class_counts.size();
    const uint64_t node_size = end_pos[0] - start_pos[0];
    double best_value = 0;
    uint64_t best_varID = 0;
    best_decrease = -1;
    switch (search) {
      case Search::SMALL_Q:
        this->findBestSplitValueSmallQ(0, varID, num_classes, node_class_counts, node_size, best_value, best_varID,
            best_decrease);
        break;
      case Search::LARGE_Q:
        this->findBestSplitValueLargeQ(0, varID, num_classes, node_class_counts, node_size, best_value, best_varID,
            best_decrease);
        break;
      case Search::UNORDERED:
        this->findBestSplitValueUnordered(0, varID, num_classes, node_class_counts, node_size, best_value,
            best_varID, best_decrease);
        break;
      case Search::EXTRATREES:
        this->findBestSplitValueExtraTrees(0, varID, num_classes, node_class_counts, node_size, best_value,
            best_varID, best_decrease);
        break;
      case Search::EXTRATREES_UNORDERED:
        this->findBestSplitValueExtraTreesUnordered(0, varID, num_classes, node_class_counts, node_size,
            best_value, best_varID, best_decrease);
        break;
    }
    return best_value;
  }
};

using ClassTree = Exposed<TreeClassification>;
using ProbabilityTree = Exposed<TreeProbability>;

// A data matrix whose column 0 is a class response, with the class vectors
// a forest would own: classes in order of first appearance, weights 1.
struct ClassData {
  ClassData(const std::vector<std::vector<double>>& columns, const std::vector<uint64_t>& unordered = {}) {
    data = makeData(columns, 0, unordered);
    setup.setData(data.get(), 0);
    setup.min_node_size = 1;
    for (uint64_t row = 0; row < data->getNumRows(); ++row) {
      const double value = data->get(row, 0);
      auto found = std::find(class_values.begin(), class_values.end(), value);
      if (found == class_values.end()) {
        class_values.push_back(value);
        found = class_values.end() - 1;
      }
      sample_classIDs.push_back(static_cast<uint32_t>(found - class_values.begin()));
    }
    class_weights.assign(class_values.size(), 1.0);
    class_sampleIDs.assign(class_values.size(), std::vector<uint64_t>());
    for (uint64_t row = 0; row < sample_classIDs.size(); ++row) {
      class_sampleIDs[sample_classIDs[row]].push_back(row);
    }
  }

  // A configured tree of the kind, buffers sized as for growth.
  template <typename T>
  std::unique_ptr<T> makeTree() const {
    auto tree = std::make_unique<T>(&class_values, &sample_classIDs, &class_sampleIDs, &class_weights);
    setup.configure(*tree);
    tree->allocateMemory();
    return tree;
  }

  // As makeTree, with node 0 holding every row once.
  template <typename T>
  std::unique_ptr<T> makeTreeOnAllRows() const {
    auto tree = makeTree<T>();
    std::vector<uint64_t> rows(data->getNumRows());
    for (uint64_t r = 0; r < rows.size(); ++r) {
      rows[r] = r;
    }
    tree->setSingleNode(rows);
    return tree;
  }

  std::unique_ptr<DataDouble> data;
  TreeSetup setup;
  std::vector<double> class_values;
  std::vector<uint32_t> sample_classIDs;
  std::vector<std::vector<uint64_t>> class_sampleIDs;
  std::vector<double> class_weights;
};

// Forests of the two kinds with their state in reach and a worker count
// independent of the machine.
template <typename Kind>
class TestForest : public Kind {
 public:
  using Kind::computePredictionErrorInternal;
  using Kind::num_threads;
  using Kind::trees;

  void setWorkers(uint32_t workers) {
    num_threads = workers;
    this->setThreadTreeRanges();
  }
};

// A class response "y" coded 1 / 2 that x0 separates with a margin (class 2
// exactly when x0 > 0.5, no x0 within 0.1 of 0.5), a level code "c" in
// 1 .. 4 and further noise columns; the response is the last column.
inline std::unique_ptr<Data> makeSeparableData(uint64_t num_rows, uint64_t num_noise, uint32_t seed = 3) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<double>> columns(3 + num_noise, std::vector<double>(num_rows));
  std::vector<std::string> names = {"x0", "c"};
  for (uint64_t c = 0; c < num_noise; ++c) {
    names.push_back("n" + std::to_string(c));
  }
  names.push_back("y");
  for (uint64_t r = 0; r < num_rows; ++r) {
    const double u = uniform(generator);
    columns[0][r] = u < 0.5 ? 0.8 * u : 0.2 + 0.8 * u;
    columns[1][r] = 1 + std::floor(4 * uniform(generator));
    for (uint64_t c = 0; c < num_noise; ++c) {
      columns[2 + c][r] = uniform(generator);
    }
    columns.back()[r] = columns[0][r] > 0.5 ? 2 : 1;
  }
  return testing::makeData(columns, names);
}

}  // namespace kinds
}  // namespace quillmoor

#endif  // QUILLMOOR_TESTS_KINDS_TEST_SUPPORT_H_
