#ifndef QUILLMOOR_TREECLASSBASED_H_
#define QUILLMOOR_TREECLASSBASED_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tree/model/Tree.h"

namespace quillmoor {

// What classification and probability trees share: the class coding of the
// response, the class-weighted Gini criterion, every split search, the
// random-tree score, the stopping rule and the class-wise bootstraps. The
// two kinds differ only in what a terminal node keeps.
//
// The class vectors belong to the forest and outlive the tree; the tree
// never changes them.
//
// Definitions: TreeClassBased.cpp (construction, buffers, class counts and
// stopping, random-tree score, Gini criteria), TreeClassBasedSearch.cpp (the
// statistics of the split search and its entry points),
// TreeClassBasedBootstrap.cpp (the class-wise bootstraps).
class TreeClassBased : public Tree {
 public:
  // A tree to be grown; Tree::init follows.
  TreeClassBased(const std::vector<double>* class_values, const std::vector<uint32_t>* sample_classIDs,
      const std::vector<std::vector<uint64_t>>* class_sampleIDs, const std::vector<double>* class_weights);
  // A stored tree, for prediction only.
  TreeClassBased(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
      std::vector<double> split_values, const std::vector<double>* class_values,
      const std::vector<uint32_t>* sample_classIDs);
  // A stored tree with its growth context, to be scored out of bag again.
  TreeClassBased(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values, const std::vector<double>* class_values,
      const std::vector<double>* class_weights, const std::vector<uint32_t>* sample_classIDs,
      const std::vector<uint64_t>& nodeID_in_root, const std::vector<uint64_t>& inbag_counts,
      const std::vector<uint64_t>& repr_varIDs, const Data* data);
  TreeClassBased(const TreeClassBased&) = default;
  ~TreeClassBased() override = default;

  // Class-weighted Gini impurity of the listed samples; 1 without classes.
  double computeGiniImpurity(std::vector<uint64_t> sampleIDs);

 protected:
  // What the kind keeps at a node that stops splitting: `pure` when all its
  // responses are equal.
  virtual void makeTerminal(uint64_t nodeID, bool pure) = 0;

  void allocateMemory() override;
  double computeSplitCriterion(std::vector<uint64_t> left_sampleIDs, std::vector<uint64_t> right_sampleIDs) override;
  double computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) override;
  double computeOOBSplitCriterionValuePermuted(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs,
      std::vector<uint64_t> shuffled_sampleIDs) override;
  double evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) override;
  double evaluateRandomTreeOutOfBag(const std::vector<uint64_t>& terminal_nodeIDs,
      const std::vector<uint64_t>& oob_slots) override;
  bool splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) override;
  void bootstrapClassWise() override;
  void bootstrapWithoutReplacementClassWise() override;
  void cleanUpInternal() override;
  const std::vector<uint32_t>* classIDsOfRows() const override { return sample_classIDs; }
  // sum_k w_k l_k^2 / n_L + sum_k w_k r_k^2 / n_R - sum_k w_k c_k^2 / n of the
  // split just made at nodeID: the decrease of n times the class-weighted
  // Gini impurity.
  double computeImpurityDecrease(uint64_t nodeID) override;

  // TreeClassBasedSearch.cpp
  // The class statistics of the one split search (TreeSplitSearch.h): per split
  // point the samples counted, in all and per class (entry j * num_classes
  // + k); a split scores the class-weighted squared counts of its sides.
  class SplitStatistics {
   public:
    struct Points {
      uint64_t* counts;
      uint64_t* class_counts;
    };
    // Class counts of the node's samples.
    SplitStatistics(TreeClassBased& tree, uint64_t nodeID);
    SplitStatistics(TreeClassBased& tree, uint64_t num_classes, const std::vector<uint64_t>& node_class_counts,
        uint64_t node_size);

    uint64_t nodeSize() const { return node_size; }
    uint64_t memberRoom() const { return tree.split_counts.size(); }
    Points points(uint64_t num_points, bool members);
    Points memberPoints() { return {tree.split_counts.data(), tree.split_class_counts.data()}; }
    void clearPoint(const Points& points, uint64_t i) {
      points.counts[i] = 0;
      std::fill_n(points.class_counts + i * num_classes, num_classes, 0);
    }
    void addSample(const Points& points, uint64_t i, uint64_t pos) {
      ++points.counts[i];
      ++points.class_counts[i * num_classes + tree.sample_classes[pos]];
    }
    void countRanks(const Points& points, uint64_t start, const uint32_t* ranks, uint64_t size, uint64_t num_values);
    bool trySmallNodeSearch(uint64_t, uint64_t, BestSplit&) { return false; }
    // Integer counts leave nothing to bound.
    bool tryBoundedSearch(uint64_t, uint64_t, const Points&, uint64_t, const uint32_t*, BestSplit&) { return false; }
    double rightDecrease(const Points& points, uint64_t j, uint64_t n_right) const;
    static constexpr bool kBatchDecreases = false;
    const double* rightDecreases(const Points&, uint64_t) { return nullptr; }
    void startLeft() { side_counts.assign(num_classes, 0); }
    void moveLeft(const Points& points, uint64_t i);
    double leftDecrease(uint64_t n_left, uint64_t n_right) const;
    void startSide() { side_counts.assign(num_classes, 0); }
    void addToSide(uint64_t pos) { ++side_counts[tree.sample_classes[pos]]; }
    double sideDecrease(uint64_t n_right) const;

   private:
    TreeClassBased& tree;
    uint64_t num_classes;
    const std::vector<uint64_t>& node_class_counts;
    uint64_t node_size;
    // Class counts of one side: the large-q walk's left side, or a level
    // mask's right side (the tree's scratch, sized once per growth).
    std::vector<uint64_t>& side_counts = tree.side_class_counts_scratch;
    // Buffers of a search that the tree's own cannot hold.
    std::vector<uint64_t> local_counts;
    std::vector<uint64_t> local_class_counts;
  };

  bool findBestSplit(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs);
  bool findBestSplitExtraTrees(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs);

  uint64_t numClasses() const { return class_values->size(); }
  uint32_t classID(uint64_t sampleID) const { return (*sample_classIDs)[sampleID]; }
  double response(uint64_t sampleID) const { return responseOf(sampleID); }
  // Unweighted number of samples per class at positions start .. end-1 of
  // the working order, into counts (num_classes entries).
  void countClasses(uint64_t start, uint64_t end, std::vector<uint64_t>& counts) const;

  // Search score of a split given, per class, the samples sent right:
  // sum_k w_k l_k^2 / n_L + sum_k w_k r_k^2 / n_R with l_k = node - right.
  double splitDecrease(const uint64_t* right_class_counts, const std::vector<uint64_t>& node_class_counts,
      uint64_t num_classes, uint64_t n_right, uint64_t node_size) const;
  // Gini criterion of a split of the listed samples, the routing value of
  // position i read from routing_sampleIDs[i].
  double computeOOBCriterion(uint64_t nodeID, const std::vector<uint64_t>& node_oob_sampleIDs,
      const std::vector<uint64_t>& routing_sampleIDs);
  // sum_k w_k c_k^2 / n over the samples at positions start .. end-1; 0
  // without samples.
  double weightedSquaredClassCounts(uint64_t start, uint64_t end);
  // Gini impurity from per-class counts of n samples.
  double giniFromCounts(const std::vector<uint64_t>& counts, uint64_t n) const;

  const std::vector<double>* class_values;
  const std::vector<uint32_t>* sample_classIDs;
  const std::vector<std::vector<uint64_t>>* class_sampleIDs;
  const std::vector<double>* class_weights;

  // Per candidate split point (large-q: per distinct value) the samples
  // counted there, and the same per class (entry j * num_classes + k).
  std::vector<uint64_t> split_counts;
  std::vector<uint64_t> split_class_counts;
  // Per-class counts of the node under search and of one side of a
  // candidate split, sized once per tree.
  std::vector<uint64_t> node_class_counts_scratch;
  std::vector<uint64_t> side_class_counts_scratch;
  // Class counts of the random-tree evaluation for many classes.
  std::vector<uint64_t> lane_class_counts_scratch;
  // Weighted in-bag class shares per random-tree terminal node, scratch of
  // the out-of-bag root score.
  std::vector<double> oob_class_shares_scratch;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_TREECLASSBASED_H_
