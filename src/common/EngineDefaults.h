#ifndef QUILLMOOR_ENGINEDEFAULTS_H_
#define QUILLMOOR_ENGINEDEFAULTS_H_

#include <cstdint>

namespace quillmoor {

// Every engine setting that has a default, declared once: its value, its
// bound and what it means. The forest's and the tree's constructors, the
// kinds' derived defaults, the tests and the digest program read them;
// nothing else writes these numbers. (The R interface keeps the defaults its
// users see in its own one place.)
struct EngineDefaults {
  // Trees of a forest constructed without configuration; at least 1.
  static constexpr uint64_t num_trees = 20000;
  // Random tree roots drawn and scored per tree; at least 1, checked before
  // growth.
  static constexpr uint32_t num_root_candidates = 200;
  // Depth of the random tree roots; 0 grows them until their nodes are too
  // small or pure.
  static constexpr uint32_t max_depth_root = 3;
  // Depth limit of the full trees; 0 means none.
  static constexpr uint32_t max_depth = 0;
  // Proportion of a variable's splits that count as its best splits (Merrow
  // VIM, representative roots); in (0, 1], at least 5 splits are kept.
  static constexpr double prop_best_splits = 0.01;
  // Significance level of SPLITRULE_MAXSTAT: a node splits while its
  // adjusted p-value is at most this.
  static constexpr double maxstat_alpha = 0.5;
  // Smallest proportion of a node's samples per child under
  // SPLITRULE_MAXSTAT; in [0, 0.5).
  static constexpr double maxstat_min_prop = 0.1;
  // Candidate split points per variable under SPLITRULE_EXTRATREES; at
  // least 1.
  static constexpr uint32_t extratrees_num_splits = 1;
  // Fraction of the samples drawn per tree; the product with the number of
  // samples must reach 1.
  static constexpr double sample_fraction = 1.0;
  // Minimal node size of the full trees when the caller gives 0, per kind.
  static constexpr uint32_t min_node_size_regression = 5;
  static constexpr uint32_t min_node_size_classification = 1;
  static constexpr uint32_t min_node_size_probability = 5;
  // Smallest proportion of the independent variables offered to a tree root
  // when prop_var_root is derived (sqrt(p) / p, but not below this).
  static constexpr double min_prop_var_root = 0.1;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_ENGINEDEFAULTS_H_
