#ifndef QUILLMOOR_TREEREGRESSION_H_
#define QUILLMOOR_TREEREGRESSION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "tree/kernels/regressionKernels.h"
#include "tree/model/Tree.h"

namespace quillmoor {

// Tree for a numeric response: nodes are split by the largest decrease of
// the response's sum of squares, terminal nodes hold the mean response.
//
// Definitions: TreeRegression.cpp (construction, buffers, estimates and
// stopping, random-tree score, criteria), TreeRegressionSearch.cpp (the
// statistics of the split search, its entry points, the filtered and the
// maxstat searches).
class TreeRegression : public Tree {
 public:
  TreeRegression();
  // A stored tree, for prediction only; takes over the node arrays.
  TreeRegression(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
      std::vector<double> split_values);
  TreeRegression(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values, const std::vector<uint64_t>& nodeID_in_root,
      const std::vector<uint64_t>& inbag_counts, const std::vector<uint64_t>& repr_varIDs, const Data* data);
  TreeRegression(const TreeRegression&) = default;
  ~TreeRegression() override = default;

  std::unique_ptr<Tree> clone() const override;

  double estimate(uint64_t nodeID);
  double computeVariance(std::vector<uint64_t> sampleIDs);

 protected:
  friend class TreeTestAccess;

  void allocateMemory() override;
  double computeSplitCriterion(std::vector<uint64_t> left_sampleIDs, std::vector<uint64_t> right_sampleIDs) override;
  double computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) override;
  double computeOOBSplitCriterionValuePermuted(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs,
      std::vector<uint64_t> shuffled_sampleIDs) override;
  double evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) override;
  bool randomTreeScoresBelow(const std::vector<uint64_t>& terminal_nodeIDs, double score) override;
  double evaluateRandomTreeOutOfBag(const std::vector<uint64_t>& terminal_nodeIDs,
      const std::vector<uint64_t>& oob_slots) override;
  bool splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) override;
  void cleanUpInternal() override;
  double computeImpurityDecrease(uint64_t nodeID) override;

  // TreeRegressionSearch.cpp
  // The regression statistics of the one split search (TreeSplitSearch.h): per
  // split point the samples counted and the sum of their responses, each
  // sum added up in sample order.
  class SplitStatistics {
   public:
    struct Points {
      uint64_t* counts;
      double* sums;
    };
    // Totals of the node's samples.
    SplitStatistics(TreeRegression& tree, uint64_t nodeID);
    SplitStatistics(TreeRegression& tree, double node_sum, uint64_t node_size);

    uint64_t nodeSize() const { return node_size; }
    uint64_t memberRoom() const { return tree.split_counts.size(); }
    Points points(uint64_t num_points, bool members);
    Points memberPoints() { return {tree.split_counts.data(), tree.split_sums.data()}; }
    void clearPoint(const Points& points, uint64_t i) {
      points.counts[i] = 0;
      points.sums[i] = 0;
    }
    void addSample(const Points& points, uint64_t i, uint64_t pos) {
      ++points.counts[i];
      points.sums[i] += tree.sample_responses[pos];
    }
    void countRanks(const Points& points, uint64_t start, const uint32_t* ranks, uint64_t size, uint64_t num_values);
    bool trySmallNodeSearch(uint64_t nodeID, uint64_t varID, BestSplit& best);
    // The bounds pay off for many split points, unless the exact sums
    // stay in vector registers.
    bool tryBoundedSearch(uint64_t nodeID, uint64_t varID, const Points& points, uint64_t num_values,
        const uint32_t* /*ranks*/, BestSplit& best) {
      return num_values - 1 >= kFilteredSearchSplits && !sumsAboveRanksInRegisters(num_values - 1) &&
             tree.findBestSplitValueFiltered(nodeID, varID, node_sum, node_size, best, num_values, points.counts,
                 points.sums);
    }
    // The decreases of split points 0 .. num_splits-1 at once (those with
    // an empty side are not read).
    static constexpr bool kBatchDecreases = true;
    const double* rightDecreases(const Points& points, uint64_t num_splits);
    double rightDecrease(const Points& points, uint64_t j, uint64_t n_right) const;
    const double* leftDecreases(const Points& points, uint64_t num_splits);
    void startLeft() { left_sum = 0; }
    void moveLeft(const Points& points, uint64_t i) { left_sum += points.sums[i]; }
    double leftDecrease(uint64_t n_left, uint64_t n_right) const;
    void startSide() { side_sum = 0; }
    void addToSide(uint64_t pos) { side_sum += tree.sample_responses[pos]; }
    double sideDecrease(uint64_t n_right) const;

   private:
    TreeRegression& tree;
    double node_sum;
    uint64_t node_size;
    // Running sums of the large-q walk's left side and of a level mask's
    // right side.
    double left_sum = 0;
    double side_sum = 0;
    // Buffers of a search that the tree's own cannot hold.
    std::vector<uint64_t> local_counts;
    std::vector<double> local_sums;
  };

  bool findBestSplit(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs);
  bool findBestSplitExtraTrees(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs);
  bool findBestSplitMaxstat(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs);

  // The small-q search for many split points: bounds every decrease from
  // per-rank sums and sums in sample order only where the bounds leave the
  // choice open. False (its buffers zero again) when the responses are not
  // finite.
  bool findBestSplitValueFiltered(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size, BestSplit& best,
      uint64_t num_values, uint64_t* counts, double* rank_sums);
  // Searches over at least this many split points bound their decreases
  // before summing in sample order; over fewer, summing every split point
  // costs less than the bounds.
  static constexpr uint64_t kFilteredSearchSplits = 24;

  // Decrease of the sum of squares of a binary split, up to a constant.
  static double splitDecrease(double sum_left, uint64_t n_left, double sum_right, uint64_t n_right) {
    return sum_left * sum_left / static_cast<double>(n_left) + sum_right * sum_right / static_cast<double>(n_right);
  }

  // The response sum of each listed random-tree node into sums, each added
  // up in sample order; needs response_column.
  void sumTerminalResponses(const std::vector<uint64_t>& terminal_nodeIDs, double* sums) const;
  // Sum of the responses at positions start .. end-1 of the working order.
  double sumResponses(uint64_t start, uint64_t end) const;
  // Response of a sample.
  double response(uint64_t sampleID) const { return responseOf(sampleID); }
  // Criterion of a split of the listed samples, the routing value of position
  // i read from routing_sampleIDs[i].
  double computeOOBCriterion(uint64_t nodeID, const std::vector<uint64_t>& node_oob_sampleIDs,
      const std::vector<uint64_t>& routing_sampleIDs);

  std::vector<uint64_t> split_counts;
  std::vector<double> split_sums;
  // Per split point: sums of response magnitudes, and bounds of the
  // decrease, of the filtered small-q search; the split points it sums
  // exactly.
  std::vector<double> filter_abs_sums;
  std::vector<double> filter_lower;
  std::vector<double> filter_upper;
  std::vector<uint32_t> filter_points;
  // Response sums of the terminal nodes of the random tree under evaluation.
  std::vector<double> terminal_sums_scratch;
  // Decreases of the split points of one value search.
  std::vector<double> decrease_scratch;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_TREEREGRESSION_H_
