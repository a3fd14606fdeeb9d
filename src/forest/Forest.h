#ifndef QUILLMOOR_FOREST_H_
#define QUILLMOOR_FOREST_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/EngineDefaults.h"
#include "common/ForestSettings.h"
#include "common/globals.h"
#include "data/Data.h"
#include "tree/model/Tree.h"

namespace quillmoor {

// The node arrays of the trees of a merged forest, one entry per tree, as
// saved; the rebuilt trees take them over.
struct GrownForestArrays {
  // With out-of-bag samples walked where the trees grew (and no Merrow VIM),
  // child_nodeIDs may be empty, and then split_varIDs and nodeID_in_root
  // too: the trees are restored with their terminal values only.
  std::vector<std::vector<std::vector<uint64_t>>> child_nodeIDs;
  std::vector<std::vector<uint64_t>> split_varIDs;
  std::vector<std::vector<double>> split_values;
  std::vector<std::vector<uint64_t>> nodeID_in_root;
  // Empty per tree when the counts were not kept.
  std::vector<std::vector<uint64_t>> inbag_counts;
  // Probability forests only: per tree, per node, the class frequencies of
  // the terminal nodes.
  std::vector<std::vector<std::vector<double>>> terminal_class_counts;
  // Per data column, whether the trees split it by value (else by level
  // sets); replaces the flags of the data matrix, as a loaded forest does.
  std::vector<bool> is_ordered;
};

struct PermutationImportance;

// The engine object of one training or prediction request. It owns the data
// matrix and the trees, holds every setting of the request and runs the work
// on worker threads. The kinds (regression, classification, probability) fill
// the virtual hooks with their tree kind, aggregation and error measure.
//
// The definitions are spread over files by concern, named after it:
//   Forest.cpp                  construction and configuration
//   ForestChecks.cpp            refusals of settings and saved forests
//   ForestRun.cpp               the run sequence and its phases
//   ForestWorkers.cpp           worker threads, progress, interrupts
//   ForestMerrowImportance.cpp  the Merrow VIM
//   ForestReprTrees.cpp         representative tree roots
//   ForestExport.cpp            the saved forest's arrays
//   ForestChunks.cpp            growth in chunks by several processes, and
//                               the whole-forest steps on the merged trees
//   ForestPermutationImportance.cpp  the permutation importance
class Forest {
 public:
  Forest();
  Forest(const Forest&) = delete;
  Forest& operator=(const Forest&) = delete;
  virtual ~Forest();

  // The threads a request for `requested` threads gets (0: all cores).
  static uint32_t chooseNumThreads(uint32_t requested);

  // Fills the node arrays of saved tree tree_idx into the vectors given,
  // whose memory is reused from tree to tree.
  using SavedTreeReader = std::function<void(uint64_t tree_idx, std::vector<std::vector<uint64_t>>& child_nodeIDs,
      std::vector<uint64_t>& split_varIDs, std::vector<double>& split_values)>;

  // Forest.cpp: configures a freshly constructed forest: takes the data
  // matrix, validates the settings and derives the data-dependent defaults.
  // Called once. initR is the driver's entry with the settings in its
  // fixed order; it gathers them into a ForestSettings for configure, which
  // the engine's own callers call directly.
  void initR(const std::string& dependent_variable_name, std::unique_ptr<Data> input_data, uint32_t mtry,
      uint32_t num_trees, std::ostream* log_stream, uint32_t seed, uint32_t num_threads, ImportanceMode importance_mode,
      uint32_t min_node_size, uint32_t min_node_size_root, const std::vector<std::vector<double>>& split_select_weights,
      const std::vector<std::string>& always_split_variable_names, const std::string& aux_variable_name,
      bool prediction_mode, bool sample_with_replacement, const std::vector<std::string>& unordered_variable_names,
      bool low_memory_splitting, SplitRule split_rule, const std::vector<double>& case_weights,
      const std::vector<std::vector<uint64_t>>& manual_inbag, bool predict_per_tree, bool keep_inbag_counts,
      const std::vector<double>& sample_fraction, double prop_var_root, double maxstat_alpha, double maxstat_min_prop,
      bool zero_weight_holdout, PredictionType prediction_type, uint32_t extratrees_num_splits, bool order_snp_levels,
      uint32_t max_depth, uint32_t max_depth_root, uint32_t num_root_candidates, double prop_best_splits,
      bool repr_tree_mode, const std::vector<std::string>& repr_variable_names);
  void configure(std::unique_ptr<Data> input_data, const ForestSettings& settings, std::ostream* log_stream);

  // How the trees score their random trees when they choose their roots
  // (globals.h). A setting of growth only, which the driver gives after
  // initR (whose parameters are fixed): the forests it grows are stored and
  // read as any others. ROOT_SCORE_INBAG unless set.
  void setRootScore(RootScore root_score) { tree_settings.root_score = root_score; }
  RootScore getRootScore() const { return tree_settings.root_score; }

  // ForestRun.cpp: the work of the request: grow (with the optional
  // out-of-bag error and the Merrow VIM) when training, predict when a saved
  // forest was loaded.
  void run(bool compute_oob_error);

  // ForestChunks.cpp: a forest grown in chunks by several processes. Each
  // grows a contiguous range of the trees with their indices in the whole
  // forest (which choose their seeds and per-tree settings), so that every
  // tree grows as in one process; the process that merges the chunks runs
  // the whole-forest steps once, on all trees.
  //
  // Grows trees first_tree .. first_tree + num_chunk_trees - 1 of the forest
  // of num_trees trees that initR configured; the forest then holds these
  // trees only, and num_trees is their count. Under the Merrow VIM their
  // split scores are computed as well. Returns the workers' impurity
  // importance accumulators (with no entries outside the impurity family).
  std::vector<std::vector<double>> growChunk(uint64_t first_tree, uint64_t num_chunk_trees);
  // Per tree of a grown chunk, what the whole-forest steps need of it
  // (GrownTreeState): all of it under the Merrow VIM, else the out-of-bag
  // count, and with walk_oob the out-of-bag samples' terminal nodes (walked
  // on the workers).
  std::vector<GrownTreeState> exportGrownStates(bool walk_oob);
  // The whole-forest steps of a training request on the num_trees trees of a
  // merged forest, on a forest that initR configured as for growing them:
  // the impurity importance from the chunks' accumulators (in chunk order),
  // the out-of-bag error when asked for and the Merrow VIM in its mode. With
  // one state per tree, each tree draws its bootstrap again from its seed
  // and takes its state; without states (forests grown apart, merged later)
  // the out-of-bag sets come from the saved in-bag counts. The bootstraps
  // and the out-of-bag error, whose values no thread count changes, run on
  // step_threads workers (0: num_threads); the Merrow VIM, whose sums are
  // grouped per worker, on num_threads as in one process.
  void runOnGrownTrees(bool compute_oob_error, GrownForestArrays arrays, const std::vector<GrownTreeState>& states,
      const std::vector<std::vector<double>>& importance_accumulators, uint32_t step_threads = 0);

  // ForestPermutationImportance.cpp: the permutation importance of the
  // loaded trees on the data matrix, which must be their training data with
  // its response; a tree's out-of-bag rows are those of count 0 in its entry
  // of inbag_counts (one count per row). Runs on the workers.
  PermutationImportance computePermutationImportance(const std::vector<std::vector<uint64_t>>& inbag_counts);

  // Appends the boundaries of num_parts contiguous parts of start .. end; the
  // first parts are one longer when the range does not divide evenly. With
  // fewer items than parts, the later parts are missing.
  static void equalSplit(std::vector<uint32_t>& result, uint32_t start, uint32_t end, uint32_t num_parts);

  // ForestWorkers.cpp: text of one progress line, without the line end.
  static std::string progressLine(const std::string& operation, double relative_progress, uint64_t elapsed_seconds);

  // Results and saved-forest contents.
  uint64_t getDependentVarID() const { return dependent_varID; }
  uint64_t getNumTrees() const { return num_trees; }
  uint32_t getMtry() const { return tree_settings.mtry; }
  uint32_t getMinNodeSize() const { return tree_settings.min_node_size; }
  uint32_t getMinNodeSizeRoot() const { return tree_settings.min_node_size_root; }
  uint64_t getNumIndependentVariables() const { return num_independent_variables; }
  uint64_t getNumVariables() const { return num_variables; }
  uint64_t getNumSamples() const { return num_samples; }
  uint32_t getNumThreads() const { return num_threads; }
  uint32_t getSeed() const { return seed; }
  double getPropVarRoot() const { return tree_settings.prop_var_root; }
  double getPropBestSplits() const { return prop_best_splits; }
  ImportanceMode getImportanceMode() const { return tree_settings.importance_mode; }
  const std::vector<std::vector<std::vector<double>>>& getPredictions() const { return predictions; }
  double getPredictionError() const { return prediction_error; }
  const std::vector<double>& getVariableImportance() const { return variable_importance; }
  const std::vector<uint64_t>& getAlwaysSplitVarIDs() const { return always_split_varIDs; }
  const std::vector<uint64_t>& getSplitSelectVarIDs() const { return split_select_varIDs; }
  const std::vector<std::vector<double>>& getSplitSelectWeights() const { return split_select_weights; }
  const std::vector<double>& getCaseWeights() const { return case_weights; }
  const std::vector<std::vector<uint64_t>>& getManualInbag() const { return manual_inbag; }
  const std::vector<uint64_t>& getIndependentVarIDs() const { return independent_varIDs; }
  const std::vector<uint64_t>& getReprVarIDs() const { return repr_varIDs; }
  const std::vector<uint32_t>& getThreadTreeRanges() const { return thread_tree_ranges; }
  const Data* getData() const { return data.get(); }
  const std::vector<bool>& getIsOrderedVariable() const { return data->getIsOrderedVariable(); }
  const Tree& getTree(uint64_t tree_idx) const { return *trees[tree_idx]; }
  uint64_t getNumLoadedTrees() const { return trees.size(); }
  // Hands tree tree_idx over to the caller; the forest keeps an empty slot,
  // so nothing of it may read that tree afterwards. For the last step of a
  // request, which copies the trees out one by one.
  std::unique_ptr<Tree> releaseTree(uint64_t tree_idx) { return std::move(trees[tree_idx]); }

  // ForestExport.cpp: per tree, copies of the node arrays.
  std::vector<std::vector<std::vector<uint64_t>>> getChildNodeIDs() const;
  std::vector<std::vector<uint64_t>> getSplitVarIDs() const;
  std::vector<std::vector<double>> getSplitValues() const;
  std::vector<std::vector<uint64_t>> getNodeIDInRoot() const;
  std::vector<std::vector<uint64_t>> getInbagCounts() const;
  std::vector<std::vector<bool>> getIsInBest() const;
  std::vector<std::vector<double>> getScoreValues() const;

 protected:
  // One array of every tree, in tree order (ForestExport.cpp).
  template <typename Array>
  std::vector<Array> collectFromTrees(const Array& (Tree::*array_of)() const) const;

  // The kinds' hooks.
  virtual void initInternal(std::string aux_variable_name) = 0;
  virtual void growInternal() = 0;
  virtual void allocatePredictMemory() = 0;
  virtual void predictInternal(uint64_t sample_idx) = 0;
  virtual void computePredictionErrorInternal() = 0;
  // Streaming aggregation: true when the prediction is an aggregate over the
  // trees (no per-tree or terminal-node output). Then no tree keeps the
  // terminal nodes of every row: blocks of rows walk the trees in tree
  // order, addTreeValues adds each tree's values of the block to the
  // aggregate (so every row's sum is taken in tree order, whatever the
  // block or thread), and predictInternal finishes each row of the block.
  virtual bool aggregatesPredictions() const = 0;
  // Adds tree tree_idx's values at terminal_nodeIDs[k] to the aggregate of
  // rows[k], k < count. Rows of one call are distinct; calls for one row
  // come in tree order, from one thread. The out-of-bag error adds through
  // it too, after allocateOobMemory.
  virtual void addTreeValues(uint64_t tree_idx, const uint64_t* rows, uint64_t count,
      const uint64_t* terminal_nodeIDs) = 0;
  virtual void allocateOobMemory() = 0;
  // Number of classes a sample_fraction of one entry per class must cover;
  // 0 for a kind without classes. Asked only when training.
  virtual uint64_t getNumSampleFractionClasses() const = 0;
  // Gives the trees of a merged forest (configured, before they take their
  // node arrays) the saved terminal values that the base node arrays do not
  // hold: the probability kind's class frequencies. The kinds without such
  // values have nothing to take.
  virtual void restoreTerminalValues(GrownForestArrays& /*arrays*/) {}

  // Forest.cpp: the common part of configure: the data matrix, the scalar
  // settings (the trees' part resolved: mtry, min_node_size, prop_var_root),
  // the column kinds and the checks against the data.
  void init(std::unique_ptr<Data> input_data, const ForestSettings& settings);
  void setAlwaysSplitVariables(const std::vector<std::string>& always_split_variable_names);
  void setSplitWeightVector(const std::vector<std::vector<double>>& split_select_weights);

  // Configuration steps of init.
  void seedRandomNumberGenerator(uint32_t seed);
  static double defaultPropVarRoot(uint64_t num_variables);
  void markUnorderedVariables(const std::vector<std::string>& unordered_variable_names);
  // The kinds' initInternal: mtry given as 0 becomes max(1, floor(sqrt(p))),
  // p the columns besides the response, and min_node_size given as 0 the
  // kind's default.
  void deriveKindDefaults(uint32_t kind_min_node_size);
  // Builds the value index of the data, which only the split searches of
  // growth read (not under low memory splitting, not for prediction).
  void sortForGrowth();
  void permuteShadowRows();
  void fillIndependentVarIDs();
  // Independent index of a column (its ID minus the no-split columns below it)
  // and the reverse.
  uint64_t independentIndex(uint64_t varID) const;
  uint64_t columnOfIndependentIndex(uint64_t independent_index) const;
  uint64_t shadowVarID(uint64_t varID) const { return num_variables + independentIndex(varID); }

  // ForestChecks.cpp: refusals of settings that no tree could grow with,
  // given the forest's kind and data (the bounds of each setting alone are
  // ForestSettings' checks); training only.
  void checkGrowable() const;
  void checkSampleFractionPerClass() const;
  void checkWeightedSamplingWithoutReplacement() const;
  void checkManualInbag() const;

  // Checks the outer sizes and the node arrays of a saved forest before the
  // kinds rebuild their trees from it: children after their parent, every
  // node's variable a column of the data (leaves included) and split nodes
  // on a column other than the response, with a split value that is a
  // number.
  void checkSavedForest(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& child_nodeIDs,
      const std::vector<std::vector<uint64_t>>& split_varIDs, const std::vector<std::vector<double>>& split_values,
      const std::vector<bool>& is_ordered) const;
  // ForestExport.cpp: the trees of a saved forest for prediction, read one
  // at a time by read_tree, checked as checkSavedForest checks them, made
  // by make_tree and kept in the compact layout of the prediction walk
  // (Tree::compactNodes), so that the saved 64-bit node arrays are never
  // held for the whole forest.
  void loadTreesOneByOne(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees,
      const std::vector<bool>& is_ordered, const SavedTreeReader& read_tree,
      const std::function<std::unique_ptr<Tree>(std::vector<std::vector<uint64_t>>&&, std::vector<uint64_t>&&,
          std::vector<double>&&)>& make_tree);
  // The two parts of checkSavedForest, for loading tree by tree: the number
  // of saved trees and the response column first, then each tree's arrays.
  void checkSavedForestShape(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees) const;
  void checkSavedTree(uint64_t dependent_varID, uint64_t tree_idx,
      const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values, const std::vector<bool>& is_ordered) const;
  // Checks the root bookkeeping of a saved forest: one root-node entry per
  // node, in-bag counts empty or one per sample.
  void checkSavedRootBookkeeping(uint64_t num_trees, const std::vector<std::vector<uint64_t>>& split_varIDs,
      const std::vector<std::vector<uint64_t>>& nodeID_in_root,
      const std::vector<std::vector<uint64_t>>& inbag_counts) const;
  // Checks saved in-bag counts: empty or one per sample.
  void checkSavedInbagCounts(uint64_t num_trees, const std::vector<std::vector<uint64_t>>& inbag_counts) const;
  void checkSavedTreeInbagCounts(uint64_t tree_idx, const std::vector<uint64_t>& inbag_counts) const;

  // ForestRun.cpp: phases of run.
  void grow();
  // Creates num_trees trees, the first being tree first_tree of the whole
  // forest, configures and grows them; returns the workers' impurity
  // importance accumulators.
  std::vector<std::vector<double>> growTrees(uint64_t first_tree);
  // Slots of an impurity importance accumulator: one per independent
  // variable, doubled for the shadow copies of the corrected mode; none
  // outside the impurity family.
  uint64_t numImpuritySlots() const;
  void predict();
  // With `walked` (a merged forest whose chunks walked their out-of-bag
  // samples), the terminal nodes are read from there, not walked here.
  void computePredictionError(const std::vector<GrownTreeState>* walked = nullptr);
  uint32_t treeSeed(uint64_t forest_idx);
  // Configures tree tree_idx of `trees`, which is tree forest_idx of the
  // whole forest: that index chooses its seed and its per-tree lists.
  void initTree(uint64_t tree_idx, uint64_t forest_idx);
  // Impurity importance from the workers' accumulators: the sum per
  // variable, less that of its shadow copy under the corrected mode, per tree.
  void addWorkerImportance(const std::vector<std::vector<double>>& accumulators);
  // Divides the trees into the workers' ranges (thread_tree_ranges).
  void setThreadTreeRanges();
  // Clears the interrupt and the counters before an operation; after a
  // phase, throws the user interrupt when a worker stopped early.
  void resetInterrupt();
  void throwIfStopped() const;

  // ForestMerrowImportance.cpp: split scores of every tree, the best splits
  // per variable, then the permutation importance of the best splits.
  void computeMerrowVIM();
  // The first phase: every tree scores its root splits from its in-bag
  // samples.
  void computeSplitCriterionValues();
  // The rest, on trees whose split scores are known.
  void computeMerrowVIMFromSplitScores();
  // Collects the splits of every tree per variable, chooses each variable's
  // best splits, has every tree flag them and fills best_trees (one list of
  // tree IDs per variable, first occurrence kept).
  void determineAndMarkBestSplitsPerVariable(std::vector<std::vector<uint64_t>>& best_trees);
  // Chooses the best splits of every list; list i holds splits on column
  // list_columns[i]. Fills one set and one best-tree list per list and writes
  // the prop.best.splits warning when a list needed the rule of at least 5.
  void chooseBestSplits(std::vector<std::vector<SplitData>>& splits_per_list, const std::vector<uint64_t>& list_columns,
      std::vector<BestSplitSet>& best_splits, std::vector<std::vector<uint64_t>>& best_trees) const;
  // Sorts a list by decreasing criterion value, drops the splits without a
  // value and keeps the best proportion prop_best_splits, but at least 5
  // unless `exempt`. True when fewer than 5 would have been kept.
  static bool selectBestSplits(std::vector<SplitData>& splits, double prop_best_splits, bool exempt);
  // Tree IDs of a list in list order, each at its first occurrence only.
  static std::vector<uint64_t> uniqueTreeIDs(const std::vector<SplitData>& splits);
  // Sums the workers' per-column accumulators, keeps the independent
  // columns and averages over the trees, into variable_importance.
  void combineMerrowImportance(const std::vector<std::vector<double>>& accumulators);
  bool isNoSplitColumn(uint64_t varID) const;

  // ForestReprTrees.cpp: out-of-bag split scores of every tree, the best
  // splits of each variable of interest, one chosen tree per variable with
  // its score vector; the forest is then reduced to the chosen trees.
  void repr_trees();
  // As determineAndMarkBestSplitsPerVariable, on the out-of-bag scores and
  // with one list per variable of interest (repr_varIDs order).
  void determineAndMarkBestOOBSplitsPerVariable(std::vector<std::vector<uint64_t>>& best_trees);
  // The candidate whose root profile lies closest, in summed squared
  // distance, to those of the other candidates; tree 0 without candidates.
  uint64_t getReprTree(const std::vector<uint64_t>& candidates) const;
  // The choice of getReprTree from the candidates' profiles (one per
  // candidate, same order); the first of equal sums wins.
  static uint64_t closestCandidate(const std::vector<uint64_t>& candidates,
      const std::vector<std::vector<double>>& profiles);
  // Per column, the share of the root splits of the listed trees that split
  // on it; all 0 when the trees have no root split.
  std::vector<double> rootSplitFrequencies(const std::vector<uint64_t>& treeIDs) const;
  // Score of every column for one variable of interest: f / (F + f) from the
  // frequency f among its candidates and F in the whole forest; 0 where F is 0.
  static std::vector<double> reprScores(const std::vector<double>& candidate_frequencies,
      const std::vector<double>& overall_frequencies);
  // Reduces the trees to the listed IDs, in that order; an ID listed again
  // gets a deep copy. Throws std::out_of_range for an ID that is not a tree.
  void keep_trees(const std::vector<uint64_t>& tree_IDs);

  // ForestWorkers.cpp
  // Starts num_threads workers on `worker_entry`, waits for them in
  // showProgress and joins them. An error of a worker is rethrown here after
  // the join; an error on the calling thread stops and joins the workers
  // before it propagates.
  void runWorkers(const std::string& operation, uint64_t max_progress,
      const std::function<void(uint32_t)>& worker_entry);

  // Waits until every worker of the phase has finished or stopped, writing
  // progress lines and polling the host for an interrupt.
  void showProgress(const std::string& operation, uint64_t max_progress);

  // Worker entries; thread_idx selects the worker's range.
  // With next_tree, the workers take the trees one at a time from that
  // shared count; without it, worker thread_idx grows its range.
  void growTreesInThread(uint32_t thread_idx, std::vector<double>* variable_importance,
      std::atomic<uint64_t>* next_tree);
  void predictTreesInThread(uint32_t thread_idx, const Data* prediction_data, bool oob_prediction);
  void predictInternalInThread(uint32_t thread_idx);
  // The streaming aggregations: blocks of rows, taken one at a time from a
  // shared count, through every tree; per worker range of samples, every
  // tree's out-of-bag samples in that range.
  void predictBlocksInThread(std::atomic<uint64_t>& next_block, uint64_t block_size);
  // With `walked`, the terminal nodes come from where the trees grew
  // instead of a walk here.
  void addOobValuesInThread(uint32_t thread_idx, const std::vector<GrownTreeState>* walked);
  // The samples [first, second) whose out-of-bag sums worker thread_idx adds.
  std::pair<uint64_t, uint64_t> oobSampleRange(uint32_t thread_idx) const;
  void walkOobInThread(uint32_t thread_idx, std::vector<GrownTreeState>& states);
  void computeSplitCriterionValuesInThread(uint32_t thread_idx);
  void computeOOBSplitCriterionValuesInThread(uint32_t thread_idx);
  void computeTreeImportanceInThread(uint32_t thread_idx, std::vector<double>& importance);

  // The loops of the worker entries: each does `unit_of_work` for its units,
  // counts each one, stops early after an interrupt, and catches an error
  // so that it reaches the calling thread. workOnRange takes the units of
  // range thread_idx of `ranges`; workOnQueue takes the next unit below
  // num_units from a count that the workers share, so that a worker whose
  // core runs slower takes fewer.
  void workOnRange(uint32_t thread_idx, const std::vector<uint32_t>& ranges,
      const std::function<void(uint64_t)>& unit_of_work);
  void workOnQueue(std::atomic<uint64_t>& next_unit, uint64_t num_units,
      const std::function<void(uint64_t)>& unit_of_work);
  // take_unit sets its argument to the next unit, false when none is left.
  void workOnUnits(const std::function<bool(uint64_t&)>& take_unit, const std::function<void(uint64_t)>& unit_of_work);
  void recordWorkerError(std::exception_ptr error);

  std::ostream* log_stream;
  // The settings every tree shares, resolved; Tree::init takes them whole.
  TreeSettings tree_settings;
  uint64_t num_trees;
  uint64_t num_variables;
  uint64_t num_independent_variables;
  uint32_t seed;
  uint64_t dependent_varID;
  uint64_t num_samples;
  bool prediction_mode;
  bool predict_per_tree;
  std::vector<double> sample_fraction;
  PredictionType prediction_type;
  double prop_best_splits;
  bool repr_tree_mode;
  std::vector<std::string> repr_variable_names;
  std::vector<uint64_t> repr_varIDs;
  uint32_t num_threads;
  std::vector<uint32_t> thread_tree_ranges;
  std::mutex progress_mutex;
  std::condition_variable progress_signal;
  std::vector<std::unique_ptr<Tree>> trees;
  std::unique_ptr<Data> data;
  std::vector<std::vector<std::vector<double>>> predictions;
  // Per sample, the number of trees whose out-of-bag samples hold it (filled
  // while the out-of-bag error adds the trees' values).
  std::vector<uint64_t> oob_tree_counts;
  double prediction_error;
  std::vector<uint64_t> always_split_varIDs;
  std::vector<uint64_t> split_select_varIDs;
  std::vector<std::vector<double>> split_select_weights;
  std::vector<double> case_weights;
  std::vector<std::vector<uint64_t>> manual_inbag;
  std::mt19937_64 rng;
  std::vector<double> variable_importance;
  std::vector<uint64_t> independent_varIDs;
  uint64_t progress;
  uint64_t stopped_workers;
  // Set by an interrupt of the user, or by a worker whose work failed, so
  // that every worker stops after its current unit.
  std::atomic<bool> interrupted;
  // Workers of the current phase that have left their loop for any reason
  // (range done, stopped, failed, no range); guarded by progress_mutex.
  uint64_t finished_workers;
  // First error thrown on a worker of the current phase; guarded by
  // progress_mutex.
  std::exception_ptr worker_error;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_FOREST_H_
