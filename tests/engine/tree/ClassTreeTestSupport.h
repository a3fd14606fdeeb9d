// Test helpers of the classification and probability trees: data with a
// class response and its class vectors, trees whose protected state the
// tests reach.

#ifndef QUILLMOOR_TESTS_CLASS_TREE_TEST_SUPPORT_H_
#define QUILLMOOR_TESTS_CLASS_TREE_TEST_SUPPORT_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "tree/TreeTestAccess.h"
#include "tree/kinds/TreeClassification.h"
#include "tree/kinds/TreeProbability.h"
#include "tree/search/TreeSplitSearch.h"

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
  // The working order of growth holds them too, as the full tree sees it.
  void setSingleNode(const std::vector<uint64_t>& samples) {
    sampleIDs = samples;
    this->prepareSampleRows();
    this->prepareSampleResponses();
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
    typename Kind::SplitStatistics stats(*this, num_classes, node_class_counts, node_size);
    BestSplit best(best_value, best_varID, best_decrease);
    switch (search) {
      case Search::SMALL_Q:
        this->searchSmallQ(0, varID, stats, best);
        best.settle(*this->data);
        break;
      case Search::LARGE_Q:
        this->searchLargeQ(0, varID, stats, best);
        best.settle(*this->data);
        break;
      case Search::UNORDERED:
        this->searchUnordered(0, varID, stats, best);
        break;
      case Search::EXTRATREES:
        this->searchExtraTrees(0, varID, stats, best);
        break;
      case Search::EXTRATREES_UNORDERED:
        this->searchExtraTreesUnordered(0, varID, stats, best);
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

// x = 1 .. 6 with classes 0, 0, 0, 0, 1, 2 (responses 5, 5, 5, 5, 7, 9).
inline ClassData sixRows() {
  return ClassData({{5, 5, 5, 5, 7, 9}, {1, 2, 3, 4, 5, 6}});
}

}  // namespace kinds
}  // namespace quillmoor

#endif  // QUILLMOOR_TESTS_CLASS_TREE_TEST_SUPPORT_H_
