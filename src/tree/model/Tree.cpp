// The tree model: construction, configuration, the node arrays and the
// kinds' hooks that a kind without them leaves to the base.

#include "tree/model/Tree.h"

#include <utility>

namespace quillmoor {

// Leaves a tree that owns no nodes and points to no data; init() or a constructor for stored trees
// has to follow. Defaults that TreeSettings also defines are read from there, so the two cannot
// drift apart.
Tree::Tree()
    : dependent_varID(0),
      mtry(0),
      prop_var_root(0),
      num_samples(0),
      num_samples_oob(0),
      min_node_size(0),
      min_node_size_root(0),
      always_split_varIDs(nullptr),
      split_select_varIDs(nullptr),
      split_select_weights(nullptr),
      case_weights(nullptr),
      manual_inbag(nullptr),
      zero_weight_holdout(false),
      keep_inbag_counts(false),
      data(nullptr),
      variable_importance(nullptr),
      importance_mode(IMPORTANCE_NONE),
      sample_with_replacement(true),
      sample_fraction(nullptr),
      low_memory_splitting(false),
      split_rule(SPLITRULE_STANDARD),
      maxstat_alpha(TreeSettings().maxstat_alpha),
      maxstat_min_prop(TreeSettings().maxstat_min_prop),
      extratrees_num_splits(TreeSettings().extratrees_num_splits),
      max_depth(TreeSettings().max_depth),
      max_depth_root(TreeSettings().max_depth_root),
      num_root_candidates(TreeSettings().num_root_candidates),
      depth(0),
      depth_boundary_nodeID(0),
      random_depth_boundary_nodeID(0),
      independent_varIDs(nullptr) {}

Tree::Tree(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values)
    : Tree() {
  // The parameters hide the members of the same name, hence this->. The rest keeps the values of
  // the default constructor, including a null data pointer.
  this->child_nodeIDs = std::move(child_nodeIDs);
  this->split_varIDs = std::move(split_varIDs);
  this->split_values = std::move(split_values);
}

Tree::Tree(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values, const Data* data)
    : Tree(std::move(child_nodeIDs), std::move(split_varIDs), std::move(split_values)) {
  // Only the pointer is kept, so the data must outlive the tree's use of it.
  this->data = data;
}

// Copies member by member: a copy has its own node arrays but shares the data and the lists behind
// the pointers. The clone() of the kinds builds on this.
Tree::Tree(const Tree&) = default;

Tree::~Tree() = default;

// Prepares an empty tree for growth and ends with the root node in place. It is meant for a tree
// without nodes, as it appends to the child arrays and does not clear them.
void Tree::init(const Data* data, const TreeSettings& settings, uint64_t dependent_varID, uint64_t num_samples,
    uint32_t seed, const TreeLists& lists) {
  this->data = data;
  this->dependent_varID = dependent_varID;
  this->num_samples = num_samples;
  rng.seed(seed);
  this->always_split_varIDs = lists.always_split_varIDs;
  this->split_select_varIDs = lists.split_select_varIDs;
  this->split_select_weights = lists.split_select_weights;
  this->case_weights = lists.case_weights;
  this->manual_inbag = lists.manual_inbag;
  this->sample_fraction = lists.sample_fraction;
  // Copied by value, unlike the lists above, which stay with the caller and must remain alive.
  // This pointer must therefore not be null.
  this->repr_varIDs = *lists.repr_varIDs;

  // The tree's working copies, which its growth reads by these names.
  mtry = settings.mtry;
  prop_var_root = settings.prop_var_root;
  importance_mode = settings.importance_mode;
  min_node_size = settings.min_node_size;
  min_node_size_root = settings.min_node_size_root;
  sample_with_replacement = settings.sample_with_replacement;
  low_memory_splitting = settings.low_memory_splitting;
  split_rule = settings.split_rule;
  keep_inbag_counts = settings.keep_inbag_counts;
  maxstat_alpha = settings.maxstat_alpha;
  maxstat_min_prop = settings.maxstat_min_prop;
  zero_weight_holdout = settings.zero_weight_holdout;
  extratrees_num_splits = settings.extratrees_num_splits;
  max_depth = settings.max_depth;
  max_depth_root = settings.max_depth_root;
  num_root_candidates = settings.num_root_candidates;
  root_score = settings.root_score;

  // The first array holds left children and the second right children; isRootSplitNode relies on
  // there being exactly two.
  child_nodeIDs.push_back(std::vector<uint64_t>());
  child_nodeIDs.push_back(std::vector<uint64_t>());
  // Creates node 0, the root. Calling this from init() rather than a constructor matters, because
  // the virtual hook inside would not reach the kind's override during construction of the base.
  createEmptyNodeFullTree();
}

void Tree::setIndependentVarIDs(const std::vector<uint64_t>* independent_varIDs) {
  this->independent_varIDs = independent_varIDs;
}

void Tree::createEmptyNodeRandomTree() {
  // Appending to every array at once keeps them the same length, so one node ID is valid in all of
  // them.
  forEachRandomTreeArray([](auto& array) { array.push_back(0); });
}

void Tree::createEmptyNodeFullTree() {
  // A new node starts with 0 in each array. As a child ID, 0 means no child, which is unambiguous
  // because the root is nobody's child.
  forEachFullTreeArray([](auto& array) { array.push_back(0); });
  // The kind's own arrays per node follow here, so that they stay in step with the base's.
  createEmptyNodeFullTreeInternal();
}

void Tree::clearRandomTree() {
  // clear() keeps the capacity, so the next random tree can be built without allocating again.
  forEachRandomTreeArray([](auto& array) { array.clear(); });
}

void Tree::reserveNodes(uint64_t num_nodes) {
  // Changes the capacity only; nodes are still added one by one.
  forEachFullTreeArray([num_nodes](auto& array) { array.reserve(num_nodes); });
}

// Frees the storage by assigning empty vectors. Afterwards nothing may read a node's samples,
// which rules out estimates and impurity decreases.
void Tree::releaseSampleRanges() {
  sampleIDs = std::vector<uint64_t>();
  start_pos = std::vector<uint64_t>();
  end_pos = std::vector<uint64_t>();
}

// Tells whether a node's split came with the root tree, judged by its left child having a nonzero
// entry in nodeID_in_root. With left child 1 of node 0 and nodeID_in_root[1] = 3 the answer for
// node 0 is true; with a 0 there it is false.
bool Tree::isRootSplitNode(uint64_t nodeID) const {
  if (child_nodeIDs.size() != 2 || nodeID >= child_nodeIDs[0].size()) {
    return false;
  }
  const uint64_t left_childID = child_nodeIDs[0][nodeID];
  // The checks run in this order for a reason: a terminal node has child 0, and the size test
  // protects the lookup when nodeID_in_root is empty or shorter than the node arrays.
  return left_childID != 0 && left_childID < nodeID_in_root.size() && nodeID_in_root[left_childID] != 0;
}

}  // namespace quillmoor
