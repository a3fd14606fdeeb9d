#ifndef QUILLMOOR_TREE_H_
#define QUILLMOOR_TREE_H_

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/EngineDefaults.h"
#include "common/ForestSettings.h"
#include "common/globals.h"
#include "data/Data.h"
#include "tree/growth/GrownTreeState.h"
#include "tree/importance/SplitData.h"
#include "tree/model/levelMasks.h"
#include "tree/roots/RandomRootState.h"
#include "tree/search/BestSplit.h"
#include "tree/search/NodeValueRanking.h"
#include "tree/search/SamplePartition.h"
#include "tree/search/splitValues.h"

namespace quillmoor {

class TreeTestAccess;

// The forest's lists that a tree points at while it grows: they belong to
// the forest (or a test's setup) and must outlive the tree's growth. The
// weights and the manual in-bag counts are the tree's own entry.
struct TreeLists {
  const std::vector<uint64_t>* always_split_varIDs;
  const std::vector<uint64_t>* split_select_varIDs;
  const std::vector<double>* split_select_weights;
  const std::vector<double>* case_weights;
  const std::vector<uint64_t>* manual_inbag;
  const std::vector<double>* sample_fraction;
  // Copied: the tree keeps its own.
  const std::vector<uint64_t>* repr_varIDs;
};

// One tree of a forest: a set of parallel per-node vectors grown in two
// stages. Many small random trees are grown on the bootstrap sample and the
// best one becomes the tree root; the full tree copies the root's splits and
// continues with the kind's best-split search below them.
//
// The definitions are spread over files by concern, named after it:
//   Tree.cpp             construction, configuration, node arrays
//   TreeBootstrap.cpp    the bootstrap sample and the out-of-bag set
//   TreeRandomRoots.cpp  the random trees and the choice of the tree root
//   TreeGrowth.cpp       growth in order, the full tree, stopping rules
//   TreeSplitSearch.h/.cpp  the best-split search the kinds share
//   TreePrediction.cpp   the prediction walk
//   TreeSplitScores.cpp  split scores of root splits, best-split flags
//   TreeImportance.cpp   Merrow node importance, impurity decrease, root
//                        profiles
//   TreeGrownState.cpp   the state a tree grown in another process brings
//                        to the whole-forest steps
class Tree {
 public:
  // Tree.cpp
  Tree();
  // A stored tree: the node arrays are taken over (a caller that still
  // needs its arrays passes copies).
  Tree(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
      std::vector<double> split_values);
  Tree(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
      std::vector<double> split_values, const Data* data);
  Tree(const Tree&);
  Tree& operator=(const Tree&) = delete;
  virtual ~Tree();

  virtual std::unique_ptr<Tree> clone() const = 0;

  // Configures a tree for growing: the forest's settings (resolved), the
  // response column, the rows of the data, the tree's seed and the lists it
  // points at.
  void init(const Data* data, const TreeSettings& settings, uint64_t dependent_varID, uint64_t num_samples,
      uint32_t seed, const TreeLists& lists);
  void setIndependentVarIDs(const std::vector<uint64_t>* independent_varIDs);
  // Response column of a tree restored from a saved forest; the loading
  // constructors leave it at column 0.
  void setDependentVarID(uint64_t dependent_varID) { this->dependent_varID = dependent_varID; }
  // Frees the bootstrap sample and the node ranges of a grown tree. After
  // growth only the split scores of the Merrow VIM read them; a forest that
  // computes no such scores calls this to keep its trees small.
  void releaseSampleRanges();
  // A flag the forest raises to stop the trees under way: growth looks at it
  // between random trees and between nodes, so that one long tree does not
  // keep an interrupted request waiting. A tree stopped so is incomplete and
  // must be discarded. Null (the default) means growth never stops early.
  void setStopFlag(const std::atomic<bool>* stop_flag) { this->stop_flag = stop_flag; }
  // How the random trees are scored when the root is chosen (globals.h); a
  // setting of growth only, set after init. ROOT_SCORE_INBAG by default.
  void setRootScore(RootScore root_score) { this->root_score = root_score; }

  // TreeGrowth.cpp
  void grow(std::vector<double>* variable_importance);

  // TreePrediction.cpp: the terminal node of every row of prediction_data,
  // or of every out-of-bag sample, kept in the tree (per-tree and
  // terminal-node outputs read them); aggregations stream through a
  // PredictionWalk instead.
  void predict(const Data* prediction_data, bool oob_prediction);
  // A stored tree kept for prediction only: the children and split variable
  // of every node packed into one 32-bit link (left child above the
  // variable's bits; the right child is the next ID), so that a loaded
  // forest holds 12 bytes per node instead of 32. The 64-bit child and
  // variable arrays are released; getChildNodeIDs and getSplitVarIDs are
  // then empty, and splitVarIDOf reads the links. A tree whose children are
  // not pairs, or whose IDs do not fit, stays as it is. num_cols: columns of
  // the data, every split variable below it.
  void compactNodes(uint64_t num_cols);
  bool hasCompactNodes() const { return !node_links.empty(); }
  const std::vector<uint32_t>& getNodeLinks() const { return node_links; }
  uint32_t getLinkVarBits() const { return link_var_bits; }
  uint64_t splitVarIDOf(uint64_t nodeID) const {
    if (node_links.empty()) {
      return split_varIDs[nodeID];
    }
    return node_links[nodeID] & ((uint64_t{1} << link_var_bits) - 1);
  }

  // TreeSplitScores.cpp: split scores of the root splits and the best-split
  // flags. The compute operations run on a worker, one tree at a time; the
  // collect and mark operations on the calling thread.
  void computeSplitCriterionValues();
  void computeOOBSplitCriterionValues();
  void collectSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_var) const;
  void collectOOBSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_oob_var) const;
  void markBestSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_var);
  void markBestOOBSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_oob_var);
  void setScoreVector(std::vector<double> variable_scores);

  // TreeImportance.cpp: the permutation importance of the flagged splits,
  // added per split variable; the depth-weighted profile of the root and
  // its split counts per variable.
  void computeMWImportance(std::vector<double>& importance);
  double computeMWNodeImportance(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs);
  void computeUv(uint64_t row, std::vector<std::vector<double>>& uv_rows) const;
  void countVariables(std::vector<uint64_t>& counts) const;

  // TreeGrownState.cpp: a tree grown in another process, rebuilt for the
  // whole-forest steps (out-of-bag error, Merrow VIM) of the process that
  // merges the forest. The tree is configured by init with the seed it grew
  // from; then it takes its node arrays, draws its bootstrap again (or takes
  // its out-of-bag set from saved in-bag counts) and takes the state that
  // only its growth knew.
  GrownTreeState exportGrownState() const;
  void restoreNodes(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
      std::vector<double> split_values, std::vector<uint64_t> nodeID_in_root);
  // Draws the bootstrap as growth drew it, from the generator as init seeded
  // it: the out-of-bag samples in their order and the in-bag counts (if
  // kept); the bootstrap sample itself is not kept.
  void redrawBootstrap();
  // The out-of-bag set of saved in-bag counts: the samples counted 0,
  // ascending (the order of a bootstrap with replacement).
  void setOobFromInbagCounts(std::vector<uint64_t> saved_inbag_counts);
  // Takes the split scores, node sizes and generator of `state`; throws
  // when they do not fit the tree's root splits.
  void restoreGrownState(const GrownTreeState& state);

  const std::vector<std::vector<uint64_t>>& getChildNodeIDs() const { return child_nodeIDs; }
  const std::vector<uint64_t>& getSplitVarIDs() const { return split_varIDs; }
  const std::vector<double>& getSplitValues() const { return split_values; }
  const std::vector<uint64_t>& getNodeIDInRoot() const { return nodeID_in_root; }
  const std::vector<uint64_t>& getInbagCounts() const { return inbag_counts; }
  const std::vector<uint64_t>& getOobSampleIDs() const { return oob_sampleIDs; }
  uint64_t getNumSamplesOob() const { return num_samples_oob; }
  const std::vector<uint64_t>& getPredictionTerminalNodeIDs() const { return prediction_terminal_nodeIDs; }
  uint64_t getPredictionTerminalNodeID(uint64_t sample_idx) const { return prediction_terminal_nodeIDs[sample_idx]; }
  const std::vector<double>& getSplitCriterionValues() const { return split_criterion_values; }
  const std::vector<bool>& getIsInBest() const { return is_in_best; }
  const std::vector<double>& getScoreValues() const { return score_values; }

 protected:
  friend class TreeTestAccess;

  // Hooks of the tree kinds, in slot order after clone; the base version of
  // checkWhetherFinalRandom is in TreeRandomRoots.cpp. Every kind scores
  // splits by its own criteria.
  virtual void allocateMemory() {}
  virtual double computeSplitCriterion(std::vector<uint64_t> left_sampleIDs, std::vector<uint64_t> right_sampleIDs) = 0;
  virtual double computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) = 0;
  virtual double computeOOBSplitCriterionValuePermuted(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs,
      std::vector<uint64_t> shuffled_sampleIDs) = 0;
  virtual double evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) = 0;
  // True when the random tree just grown certainly scores below `score`
  // (evaluateRandomTree then need not run); false when that is not certain,
  // or cannot be told for less than the score costs.
  virtual bool randomTreeScoresBelow(const std::vector<uint64_t>& /*terminal_nodeIDs*/, double /*score*/) {
    return false;
  }
  // Score of the random tree just grown by its out-of-bag fit, higher is
  // better: `oob_slots` holds, for each out-of-bag sample in order, the index
  // in `terminal_nodeIDs` of the node it reaches; the nodes' estimates are
  // those of their in-bag samples.
  virtual double evaluateRandomTreeOutOfBag(const std::vector<uint64_t>& terminal_nodeIDs,
      const std::vector<uint64_t>& oob_slots) = 0;
  virtual bool splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) = 0;
  // The kind's own per-node arrays of the full tree, grown with a node.
  virtual void createEmptyNodeFullTreeInternal() {}
  // Whether a random-tree node stays terminal: too small, at the depth
  // limit of the random trees, or one response value only.
  virtual bool checkWhetherFinalRandom(uint64_t nodeID);
  virtual void bootstrapClassWise() {}
  virtual void bootstrapWithoutReplacementClassWise() {}
  virtual void cleanUpInternal() {}
  // Impurity decrease of the split just made at nodeID, from the in-bag
  // samples of its two children (bootstrap repeats counted).
  virtual double computeImpurityDecrease(uint64_t nodeID) = 0;
  // Class ID of every row, for the kinds that code the response as classes
  // (sample_classes then holds them by position); null for the others.
  virtual const std::vector<uint32_t>* classIDsOfRows() const { return nullptr; }

  // Tree.cpp: node arrays.
  // Calls visit(array) for every per-node array of the full tree, and of the
  // random tree under construction (the kinds' own arrays aside), so that a
  // step that grows, sizes or frees them does so to all alike.
  template <typename Visit>
  void forEachFullTreeArray(Visit visit) {
    visit(split_varIDs);
    visit(split_values);
    visit(child_nodeIDs[0]);
    visit(child_nodeIDs[1]);
    visit(start_pos);
    visit(end_pos);
    visit(nodeID_in_root);
  }
  template <typename Visit>
  void forEachRandomTreeArray(Visit visit) {
    visit(random_split_varIDs);
    visit(random_split_values);
    visit(random_child_nodeIDs[0]);
    visit(random_child_nodeIDs[1]);
    visit(random_start_pos);
    visit(random_end_pos);
  }
  void createEmptyNodeRandomTree();
  void createEmptyNodeFullTree();
  void clearRandomTree();
  // Room for num_nodes nodes in the full tree's node arrays.
  void reserveNodes(uint64_t num_nodes);
  // True for an inner node copied from the tree root: its left child exists
  // and maps to a node of the root.
  bool isRootSplitNode(uint64_t nodeID) const;

  // TreeBootstrap.cpp
  void chooseAndRunBootstrap();
  void bootstrap();
  void bootstrapWeighted();
  void bootstrapWithoutReplacement();
  void bootstrapWithoutReplacementWeighted();
  void setManualInbag();
  double bootstrapFraction() const;
  uint64_t bootstrapDrawSize() const;
  void collectOobFromInbagCounts();
  void collectOobFromCaseWeights();
  void releaseInbagCountsUnlessKept();

  // TreeRandomRoots.cpp: the first stage of growth.
  void growTreeRoot();
  void drawRootVarIDs(std::vector<uint64_t>& root_varIDs);
  void growRandomTree(const std::vector<uint64_t>& root_varIDs, std::vector<uint64_t>& terminal_nodeIDs);
  void keepRandomTreeAsRoot();
  // For each out-of-bag sample, the index in `terminal_nodeIDs` of the node
  // of the random tree it reaches.
  void locateOutOfBagSamples(const std::vector<uint64_t>& terminal_nodeIDs, std::vector<uint64_t>& oob_slots);
  bool splitNodeRandom(uint64_t nodeID, const std::vector<uint64_t>& root_varIDs);
  // Whether root variable k (variable varID) takes two different values in
  // the random-tree node. With the codes of the random trees, a variable
  // found constant in a node is remembered for the node and its descendants.
  bool randomNodeVariesIn(uint64_t nodeID, uint64_t k, uint64_t varID);
  bool twoDifferentValues(uint64_t nodeID, uint64_t varID) const;
  // Random split of a random-tree node on an ordered variable with at least
  // two distinct values, by sorting the node's values: the split point
  // between two neighbouring values. The codes of the random trees give the
  // same split without sorting; this is the reference they are checked
  // against.
  double drawRandomSplitValueBySorting(uint64_t nodeID, uint64_t varID);
  // Random split of a random-tree node on an unordered variable with at
  // least two distinct levels: the node's levels above a random cut go right.
  // False when no level mask can hold the drawn partition exactly.
  bool drawRandomLevelMask(uint64_t nodeID, uint64_t varID, double& split_value);

  // TreeGrowth.cpp: the two stages of grow: buffers, bootstrap and tree
  // root; then the full tree and the release of growth's scratch.
  void growFirstStage(std::vector<double>* variable_importance);
  void growSecondStage();

  // TreeGrowth.cpp: the working order of growth (sample_rows and the
  // arrays parallel to it).
  // sample_rows from the bootstrap sample; fails when a row or the number of
  // draws does not fit 32 bits.
  void prepareSampleRows();
  // sample_responses (and sample_classes) of the current order, for the full
  // tree.
  void prepareSampleResponses();
  // The final order back into sampleIDs; the working arrays are released.
  void finishSampleRows();
  // Response of the sample at a position of the working order.
  double responseAt(uint64_t pos) const {
    return pos < sample_responses.size() ? sample_responses[pos] : responseOf(sample_rows[pos]);
  }

  // TreeGrowth.cpp: the full tree and what growth shares.
  void growFullTree();
  bool splitNodeFullTree(uint64_t nodeID);
  void createPossibleSplitVarSubset(std::vector<uint64_t>& result);
  // Number of variables that may be drawn as split candidates, shadow
  // columns included.
  uint64_t numCandidateColumns() const;
  // Moves the samples of positions start .. end-1 that go right (by the
  // routing rule) behind those that go left; returns the first right position.
  // left_entry: the value index entry of the largest value that goes left,
  // when known.
  uint64_t partitionSamples(uint64_t start, uint64_t end, uint64_t varID, double split_value,
      uint64_t left_entry = kNoIndexEntry);
  // Reorders the working arrays of positions start .. by the marks of
  // sample_partition; returns the number that go left.
  uint64_t applyPartition(uint64_t start);
  // Depth bookkeeping after node nodeID was split; num_nodes counts the
  // nodes including the two new children.
  void advanceDepth(uint64_t nodeID, uint64_t num_nodes, uint64_t& boundary_nodeID);
  // True when the responses at positions start .. end-1 of the working order
  // are not all equal, each compared with the one before it (NaN counts as
  // different).
  bool hasDifferentResponses(uint64_t start, uint64_t end) const;
  // Whether a full-tree node stops before any search: too small, at the
  // depth limit, or pure (`pure` then tells which).
  bool stopsBeforeSearch(uint64_t nodeID, bool& pure) const;
  // The scratch of growth, released once the tree is grown.
  void releaseGrowthScratch();

  // TreeSplitSearch.h: the best-split search of the kinds, written once, as
  // templates over the statistics of a kind (Stats): the candidate loop, the
  // value searches and their threshold loops.
  template <typename Stats>
  bool searchBestSplit(uint64_t nodeID, const std::vector<uint64_t>& candidate_varIDs, bool extratrees, Stats& stats);
  template <typename Stats>
  void searchSmallQ(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best);
  // The counting part of the small-q search, over the node's distinct values
  // just ranked (value_ranking).
  template <typename Stats>
  void searchRankedPoints(uint64_t nodeID, uint64_t varID, Stats& stats, const typename Stats::Points& points,
      BestSplit& best);
  // Takes split point j of the ranking just made (value_ranking) as the
  // best, with the given decrease.
  void takeRankedSplit(uint64_t j, double decrease, uint64_t varID, BestSplit& best) const;
  template <typename Stats>
  void searchLargeQ(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best);
  template <typename Stats>
  void searchUnordered(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best);
  template <typename Stats>
  void searchExtraTrees(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best);
  // The counting part of the extratrees search, over drawn split values.
  template <typename Stats>
  void searchDrawnPoints(uint64_t nodeID, uint64_t varID, Stats& stats, const typename Stats::Points& points,
      const std::vector<double>& candidate_values, BestSplit& best);
  template <typename Stats>
  void searchExtraTreesUnordered(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best);
  // Scores the split of a node by a level mask.
  template <typename Stats>
  void scoreLevelMask(uint64_t nodeID, uint64_t varID, uint64_t level_mask, Stats& stats, BestSplit& best);
  // Whether a search over num_points split points uses the kind's own
  // buffers (else local ones of exactly that length).
  template <typename Stats>
  bool useMemberPoints(const Stats& stats, uint64_t num_points) const;

  // TreeSplitSearch.cpp
  // What every kind's allocateMemory does first: the level masks of
  // extratrees and the ranking's marks. Returns the number of split points
  // the kind's buffers need, 0 under low memory splitting.
  uint64_t prepareSplitSearches();
  // Whether an ordered variable is searched by the small-q search: always
  // without the value index or the kind's buffers for every distinct value;
  // else when the node has few samples per distinct value.
  bool useSmallQ(uint64_t varID, uint64_t node_size, uint64_t member_room) const;
  // Lists per variable the smallest node size useSmallQ leaves to the
  // large-q search (empty where every search is small-q).
  void listLargeQMinSizes();
  // Asks the caches early for the value index entries of a small node's
  // samples in every candidate variable.
  void prefetchNodeEntries(uint64_t nodeID, const std::vector<uint64_t>& candidate_varIDs) const;
  // The extratrees_num_splits random split values of ordered variable varID
  // at a full-tree node, uniform between the node's smallest and largest
  // value, ascending; false (nothing drawn) when the two are equal.
  bool drawExtraTreesSplitValues(uint64_t nodeID, uint64_t varID, std::vector<double>& split_values_drawn);
  // Masks of every level of each unordered column in the data, for the
  // random level subsets of extratrees.
  void collectAllLevelMasks();
  // Mask of every level of unordered variable varID in the data.
  uint64_t allLevelsMask(uint64_t varID) const {
    const uint64_t col = data->mapColumnIndex(varID);
    return col < all_level_masks.size() ? all_level_masks[col] : 0;
  }

  // Child a sample goes to from an inner node.
  uint64_t childOf(uint64_t nodeID, uint64_t sampleID) const;

  // TreeSplitScores.cpp
  // Per node, the listed samples that pass it on their way from the top node;
  // the walk ends below the root splits, where no criterion is computed.
  std::vector<std::vector<uint64_t>> routeThroughRootSplits(const std::vector<uint64_t>& samples) const;
  // The in-bag criterion value of a root split, weighted by its sample count.
  double weightedSplitCriterion(uint64_t nodeID, const std::vector<std::vector<uint64_t>>& node_samples);
  // First position of varID in repr_varIDs, or its size when absent.
  uint64_t reprIndex(uint64_t varID) const;

  // TreeImportance.cpp
  // Adds the impurity decrease of the split just made at nodeID to the
  // accumulator slot of split_varID, the variable as the search wrote it.
  void addImpurityImportance(uint64_t nodeID, uint64_t split_varID);
  // Accumulator slot of a variable: its independent index, or for a shadow
  // column the number of independent variables plus that index.
  uint64_t impurityImportanceSlot(uint64_t varID) const;

  // Response of a sample, from the plain column when there is one.
  double responseOf(uint64_t sampleID) const {
    return response_column != nullptr ? response_column[sampleID] : data->get(sampleID, dependent_varID);
  }

  // A configuration list the tree points at, or an empty one when it points
  // at none.
  template <typename T>
  static const std::vector<T>& listOrEmpty(const std::vector<T>* list) {
    static const std::vector<T> empty;
    return list == nullptr ? empty : *list;
  }

  // The tree's state: its configuration, the node arrays of the full tree,
  // of the random tree under construction and of the root, the bootstrap,
  // the bookkeeping of growth and the split scores.
  uint64_t dependent_varID;
  uint32_t mtry;
  double prop_var_root;
  uint64_t num_samples;
  uint64_t num_samples_oob;
  uint32_t min_node_size;
  uint32_t min_node_size_root;
  std::vector<uint64_t> repr_varIDs;
  const std::vector<uint64_t>* always_split_varIDs;
  const std::vector<uint64_t>* split_select_varIDs;
  const std::vector<double>* split_select_weights;
  const std::vector<double>* case_weights;
  const std::vector<uint64_t>* manual_inbag;
  std::vector<uint64_t> split_varIDs;
  std::vector<double> split_values;
  std::vector<uint64_t> random_split_varIDs;
  std::vector<double> random_split_values;
  std::vector<uint64_t> random_start_pos;
  std::vector<uint64_t> random_end_pos;
  std::vector<uint64_t> root_split_varIDs;
  std::vector<double> root_split_values;
  std::vector<std::vector<uint64_t>> root_child_nodeIDs;
  std::vector<std::vector<uint64_t>> random_child_nodeIDs;
  std::vector<double> random_value_scratch;
  std::vector<std::vector<uint64_t>> child_nodeIDs;
  std::vector<uint64_t> sampleIDs;
  std::vector<uint64_t> start_pos;
  std::vector<uint64_t> end_pos;
  std::vector<uint64_t> oob_sampleIDs;
  bool zero_weight_holdout;
  bool keep_inbag_counts;
  std::vector<uint64_t> inbag_counts;
  std::mt19937_64 rng;
  const Data* data;
  // Importance accumulator handed to grow. Impurity importance adds the
  // decrease of every full-tree split here, copied root splits included.
  std::vector<double>* variable_importance;
  ImportanceMode importance_mode;
  std::vector<uint64_t> prediction_terminal_nodeIDs;
  bool sample_with_replacement;
  const std::vector<double>* sample_fraction;
  bool low_memory_splitting;
  SplitRule split_rule;
  double maxstat_alpha;
  double maxstat_min_prop;
  uint32_t extratrees_num_splits;
  uint32_t max_depth;
  uint32_t max_depth_root;
  uint32_t num_root_candidates;
  uint32_t depth;
  uint64_t depth_boundary_nodeID;
  uint64_t random_depth_boundary_nodeID;
  std::vector<uint64_t> nodeID_in_root;
  // The packed links of a compact stored tree (compactNodes), empty
  // otherwise.
  std::vector<uint32_t> node_links;
  uint32_t link_var_bits = 0;
  std::vector<double> split_criterion_values;
  std::vector<bool> is_in_best;
  std::vector<double> score_values;
  const std::vector<uint64_t>* independent_varIDs;

  // Owned helpers of growth, each with its own reserve and release.
  // The random-root phase's state besides the random tree under
  // construction: the root variables' codes, constant variables and known
  // code lists per random-tree node.
  RandomRootState random_root;
  RootScore root_score = ROOT_SCORE_INBAG;
  // Terminal slot per random-tree node, scratch of the out-of-bag scores.
  std::vector<uint64_t> oob_node_slots;
  // The in-place partition of a node's samples.
  SamplePartition sample_partition;
  // Ranking of a node's values for the split searches.
  NodeValueRanking value_ranking;
  // Per variable, the smallest node searched by the large-q search
  // (listLargeQMinSizes).
  std::vector<uint64_t> large_q_min_sizes;

  // Scratch of growth, released by releaseGrowthScratch.
  // The working order of growth: the rows of the bootstrap sample in 32 bits
  // (sampleIDs holds them again once the tree is grown), and, for the full
  // tree, the response and the class ID of each position. Every partition
  // moves all three, so that a node's samples lie contiguous in each.
  std::vector<uint32_t> sample_rows;
  std::vector<double> sample_responses;
  std::vector<uint32_t> sample_classes;
  // Plain column of the response, when the data has one.
  const double* response_column = nullptr;
  // Masks of every level per unordered column (collectAllLevelMasks), and
  // the levels of the node whose partitions are being searched.
  std::vector<uint64_t> all_level_masks;
  std::vector<double> node_levels_scratch;
  // Split values drawn by the extratrees search under way.
  std::vector<double> drawn_split_values;
  // Candidate variables of the full-tree node being split.
  std::vector<uint64_t> possible_split_varIDs;
  // The columns a node's candidates are drawn from, listed once per tree.
  std::vector<uint64_t> split_candidate_pool;
  // The value index entry of the largest value that goes left by the split
  // the last search wrote, when it knew it (kNoIndexEntry otherwise).
  uint64_t split_left_entry = kNoIndexEntry;
  // While the full tree grows, split values that lie between two value
  // index entries are written when the tree is done (settleSplitValues):
  // the partition goes by the entries, and the values' reads, scattered
  // over columns larger than the caches, then overlap instead of each
  // stalling its node.
  struct PendingSplitValue {
    uint64_t nodeID;
    uint64_t varID;
    uint64_t lower_entry;
    uint64_t upper_entry;
  };
  bool defer_split_values = false;
  std::vector<PendingSplitValue> pending_split_values;
  void settleSplitValues();

  // Raised by the forest when the request stops (setStopFlag).
  const std::atomic<bool>* stop_flag = nullptr;
  bool stopRequested() const { return stop_flag != nullptr && stop_flag->load(std::memory_order_relaxed); }
};

// The prediction walk over one data set (TreePrediction.cpp): a tree's
// node arrays packed node by node, then any number of rows walked from the
// top node to the terminal node they reach, by the routing rule of
// levelMasks.h. One walk packs tree after tree into the same buffer. The
// trees and the data must outlive the walk.
class PredictionWalk {
 public:
  explicit PredictionWalk(const Data* prediction_data);
  // A walk of one tree.
  PredictionWalk(const Tree& tree, const Data* prediction_data);
  // The tree the next walks go through.
  void pack(const Tree& tree);
  // Terminal nodes of rows first .. first + count - 1.
  void walkRange(uint64_t first, uint64_t count, uint64_t* terminal_nodeIDs) const;
  // Terminal nodes of rows[0 .. count - 1].
  void walkRows(const uint64_t* rows, uint64_t count, uint64_t* terminal_nodeIDs) const;

 private:
  // One node as a step reads it, in 32 bytes (8 unused). A terminal node
  // leads to itself both ways, so that a finished walk can go on stepping in
  // place.
  struct alignas(32) Node {
    // Left and right child.
    uint32_t child[2];
    // The split variable's plain cells, null when the step reads the data
    // with get (no plain cells, or an unordered column).
    const double* column;
    double split_value;
    uint64_t unused;
  };

  template <typename RowOf>
  void walk(uint64_t count, RowOf row_of, uint64_t* terminal_nodeIDs) const;
  template <typename RowOf, typename Step>
  void walkLanes(uint64_t count, RowOf row_of, uint64_t* terminal_nodeIDs, Step step) const;
  // A step that reads the row's value with the data's get: the next node.
  uint64_t stepWithGet(uint64_t nodeID, uint64_t row) const;

  const Data* data;
  // Per column of the data: its plain cells when it is an ordered plain
  // column, else null.
  std::vector<const double*> plain_columns;
  // The cells of the first such column, which a terminal node reads: any
  // readable value will do there.
  const double* first_plain_column = nullptr;
  const Tree* tree = nullptr;
  // False for a tree without nodes: every row ends at node 0.
  bool has_nodes = false;
  // Every node of the packed tree reads plain cells: the walk needs no test
  // for the general route.
  bool all_plain = false;
  std::vector<Node> storage;
  const Node* nodes = nullptr;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_TREE_H_
