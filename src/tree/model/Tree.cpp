// The tree model: construction, configuration, the node arrays and the
// kinds' hooks that a kind without them leaves to the base.

#include "tree/model/Tree.h"

#include <utility>

namespace quillmoor {

Tree::Tree()
    : dependent_varID(0), mtry(0), prop_var_root(0), num_samples(0), num_samples_oob(0), min_node_size(0),
      min_node_size_root(0), always_split_varIDs(nullptr), split_select_varIDs(nullptr),
      split_select_weights(nullptr), case_weights(nullptr), manual_inbag(nullptr), zero_weight_holdout(false),
      keep_inbag_counts(false), data(nullptr), variable_importance(nullptr), importance_mode(IMPORTANCE_NONE),
      sample_with_replacement(true), sample_fraction(nullptr), low_memory_splitting(false),
      split_rule(SPLITRULE_STANDARD), maxstat_alpha(EngineDefaults::maxstat_alpha),
      maxstat_min_prop(EngineDefaults::maxstat_min_prop), extratrees_num_splits(EngineDefaults::extratrees_num_splits),
      max_depth(EngineDefaults::max_depth), max_depth_root(EngineDefaults::max_depth_root),
      num_root_candidates(EngineDefaults::num_root_candidates), depth(0), depth_boundary_nodeID(0),
      random_depth_boundary_nodeID(0), independent_varIDs(nullptr) {}

Tree::Tree(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values)
    : Tree() {
  this->child_nodeIDs = std::move(child_nodeIDs);
  this->split_varIDs = std::move(split_varIDs);
  this->split_values = std::move(split_values);
}

Tree::Tree(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values, const Data* data)
    : Tree(std::move(child_nodeIDs), std::move(split_varIDs), std::move(split_values)) {
  this->data = data;
}

Tree::Tree(const Tree&) = default;

Tree::~Tree() = default;

void Tree::init(const Data* data, uint32_t mtry, double prop_var_root, uint64_t dependent_varID,
    uint64_t num_samples, uint32_t seed, const std::vector<uint64_t>* always_split_varIDs,
    const std::vector<uint64_t>* split_select_varIDs, const std::vector<double>* split_select_weights,
    ImportanceMode importance_mode, uint32_t min_node_size, uint32_t min_node_size_root,
    bool sample_with_replacement, bool low_memory_splitting, SplitRule split_rule,
    const std::vector<double>* case_weights, const std::vector<uint64_t>* manual_inbag, bool keep_inbag_counts,
    const std::vector<double>* sample_fraction, double maxstat_alpha, double maxstat_min_prop,
    bool zero_weight_holdout, uint32_t extratrees_num_splits, uint32_t max_depth, uint32_t max_depth_root,
    uint32_t num_root_candidates, std::vector<uint64_t> repr_varIDs) {
  this->data = data;
  this->mtry = mtry;
  this->prop_var_root = prop_var_root;
  this->dependent_varID = dependent_varID;
  this->num_samples = num_samples;
  rng.seed(seed);
  this->always_split_varIDs = always_split_varIDs;
  this->split_select_varIDs = split_select_varIDs;
  this->split_select_weights = split_select_weights;
  this->importance_mode = importance_mode;
  this->min_node_size = min_node_size;
  this->min_node_size_root = min_node_size_root;
  this->sample_with_replacement = sample_with_replacement;
  this->low_memory_splitting = low_memory_splitting;
  this->split_rule = split_rule;
  this->case_weights = case_weights;
  this->manual_inbag = manual_inbag;
  this->keep_inbag_counts = keep_inbag_counts;
  this->sample_fraction = sample_fraction;
  this->maxstat_alpha = maxstat_alpha;
  this->maxstat_min_prop = maxstat_min_prop;
  this->zero_weight_holdout = zero_weight_holdout;
  this->extratrees_num_splits = extratrees_num_splits;
  this->max_depth = max_depth;
  this->max_depth_root = max_depth_root;
  this->num_root_candidates = num_root_candidates;
  this->repr_varIDs = std::move(repr_varIDs);

  child_nodeIDs.push_back(std::vector<uint64_t>());
  child_nodeIDs.push_back(std::vector<uint64_t>());
  createEmptyNodeFullTree();
}

void Tree::setIndependentVarIDs(const std::vector<uint64_t>* independent_varIDs) {
  this->independent_varIDs = independent_varIDs;
}

void Tree::createEmptyNodeRandomTree() {
  forEachRandomTreeArray([](auto& array) { array.push_back(0); });
}

void Tree::createEmptyNodeFullTree() {
  forEachFullTreeArray([](auto& array) { array.push_back(0); });
  createEmptyNodeFullTreeInternal();
}

void Tree::clearRandomTree() {
  forEachRandomTreeArray([](auto& array) { array.clear(); });
}

void Tree::reserveNodes(uint64_t num_nodes) {
  forEachFullTreeArray([num_nodes](auto& array) { array.reserve(num_nodes); });
}

void Tree::releaseSampleRanges() {
  sampleIDs = std::vector<uint64_t>();
  start_pos = std::vector<uint64_t>();
  end_pos = std::vector<uint64_t>();
}

bool Tree::isRootSplitNode(uint64_t nodeID) const {
  if (child_nodeIDs.size() != 2 || nodeID >= child_nodeIDs[0].size()) {
    return false;
  }
  const uint64_t left_childID = child_nodeIDs[0][nodeID];
  return left_childID != 0 && left_childID < nodeID_in_root.size() && nodeID_in_root[left_childID] != 0;
}

}  // namespace quillmoor
