#ifndef QUILLMOOR_FORESTSETTINGS_H_
#define QUILLMOOR_FORESTSETTINGS_H_

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/globals.h"

namespace quillmoor {

// The range a numeric setting must lie in; a setting without one (a flag, a
// code checked where R's value is converted, a count whose limit depends on
// the data) has Bound::none().
struct Bound {
  double lower;
  bool lower_open;
  double upper;
  bool upper_open;
  bool checked;

  static constexpr Bound none() { return {0, false, 0, false, false}; }
  static constexpr Bound atLeast(double lower) {
    return {lower, false, std::numeric_limits<double>::infinity(), false, true};
  }
  // [lower, upper]
  static constexpr Bound closed(double lower, double upper) { return {lower, false, upper, false, true}; }
  // [lower, upper)
  static constexpr Bound upperOpen(double lower, double upper) { return {lower, false, upper, true, true}; }
  // (lower, upper]
  static constexpr Bound lowerOpen(double lower, double upper) { return {lower, true, upper, false, true}; }
};

// Every setting of growth that a tree reads, declared once: its type, its
// name, its default, its bound and what it means. The forest resolves the
// derived ones (0 = derive) before any tree sees them.
// X(type, name, default, bound, meaning)
#define QUILLMOOR_TREE_SETTINGS(X)                                                                               \
  X(uint32_t, mtry, 0, Bound::none(),                                                                            \
      "Variables drawn as split candidates per full-tree node; 0 derives max(1, floor(sqrt(p))), p the columns " \
      "besides the response; at most p (checked against the data).")                                             \
  X(double, prop_var_root, 0.0, Bound::closed(0, 1),                                                             \
      "Proportion of the independent variables offered to the random tree roots; 0 derives sqrt(p) / p, but "    \
      "not below EngineDefaults::min_prop_var_root.")                                                            \
  X(ImportanceMode, importance_mode, IMPORTANCE_NONE, Bound::none(),                                             \
      "Variable importance computed with the forest (globals.h).")                                               \
  X(uint32_t, min_node_size, 0, Bound::none(),                                                                   \
      "Minimal node size of the full trees; 0 takes the kind's default (EngineDefaults).")                       \
  X(uint32_t, min_node_size_root, 0, Bound::none(), "Minimal node size of the random tree roots.")               \
  X(bool, sample_with_replacement, true, Bound::none(), "Bootstrap with replacement, else subsampling.")         \
  X(bool, low_memory_splitting, false, Bound::none(),                                                            \
      "Split search without the value index of the data (slower, less memory).")                                 \
  X(SplitRule, split_rule, SPLITRULE_STANDARD, Bound::none(), "Split rule of the full trees (globals.h).")       \
  X(bool, keep_inbag_counts, false, Bound::none(), "Trees keep the in-bag count of every sample.")               \
  X(double, maxstat_alpha, 0.5, Bound::lowerOpen(0, 1),                                                          \
      "Significance level of SPLITRULE_MAXSTAT: a node splits while its adjusted p-value is at most this.")      \
  X(double, maxstat_min_prop, 0.1, Bound::upperOpen(0, 0.5),                                                     \
      "Smallest proportion of a node's samples per child under SPLITRULE_MAXSTAT.")                              \
  X(bool, zero_weight_holdout, false, Bound::none(),                                                             \
      "Samples of case weight 0 are held out of every tree's bootstrap.")                                        \
  X(uint32_t, extratrees_num_splits, 1, Bound::atLeast(1),                                                       \
      "Candidate split points per variable under SPLITRULE_EXTRATREES.")                                         \
  X(uint32_t, max_depth, 0, Bound::none(), "Depth limit of the full trees; 0 means none.")                       \
  X(uint32_t, max_depth_root, 3, Bound::none(),                                                                  \
      "Depth of the random tree roots; 0 grows them until their nodes are too small or pure.")                   \
  X(uint32_t, num_root_candidates, 200, Bound::atLeast(1), "Random tree roots drawn and scored per tree.")       \
  X(RootScore, root_score, ROOT_SCORE_INBAG, Bound::none(),                                                      \
      "How the trees score their random trees when they choose their roots (globals.h).")

// The settings of the whole request besides the trees' part.
#define QUILLMOOR_FOREST_SETTINGS(X)                                                                            \
  X(uint64_t, num_trees, 20000, Bound::none(), "Trees of the forest.")                                          \
  X(uint32_t, seed, 0, Bound::none(), "Seed of the forest's generator; 0 seeds from the system.")               \
  X(uint32_t, num_threads, 0, Bound::none(), "Worker threads; 0 or more than the cores takes all cores.")       \
  X(bool, prediction_mode, false, Bound::none(), "Predict with a loaded forest instead of growing one.")        \
  X(bool, predict_per_tree, false, Bound::none(), "Predictions per tree instead of their aggregate.")           \
  X(PredictionType, prediction_type, PREDICTION_RESPONSE, Bound::none(),                                        \
      "What a prediction returns: the response or the terminal nodes (globals.h).")                             \
  X(bool, order_snp_levels, false, Bound::none(), "Genotype levels are ordered by their mean response.")        \
  X(double, prop_best_splits, 0.01, Bound::lowerOpen(0, 1),                                                     \
      "Proportion of a variable's splits that count as its best splits (Merrow VIM, representative roots); at " \
      "least 5 are kept.")                                                                                      \
  X(bool, repr_tree_mode, false, Bound::none(), "Choose representative tree roots instead of growing.")

// The part of the settings that every tree of a forest shares.
struct TreeSettings {
#define QUILLMOOR_DECLARE_SETTING(type, name, default_value, bound, meaning) type name = default_value;
  QUILLMOOR_TREE_SETTINGS(QUILLMOOR_DECLARE_SETTING)
};

// Every setting of a training or prediction request. initR fills it from its
// parameters; tests and benchmarks fill it directly. The optional lists are
// empty when not given (the caller's flags that say so end where the lists
// are emptied).
struct ForestSettings : TreeSettings {
  QUILLMOOR_FOREST_SETTINGS(QUILLMOOR_DECLARE_SETTING)
#undef QUILLMOOR_DECLARE_SETTING

  // The response column; empty for a forest without one (prediction).
  std::string dependent_variable_name;
  // Handed to the kinds' initInternal, which ignore it.
  std::string aux_variable_name;
  // One weight per independent variable, or one such vector per tree.
  std::vector<std::vector<double>> split_select_weights;
  std::vector<std::string> always_split_variable_names;
  std::vector<std::string> unordered_variable_names;
  // One weight per sample.
  std::vector<double> case_weights;
  // In-bag counts, one per sample, for one tree or per tree.
  std::vector<std::vector<uint64_t>> manual_inbag;
  // Fraction of the samples drawn per tree, or one fraction per class; the
  // product of the first with the number of samples must reach 1.
  std::vector<double> sample_fraction{1.0};
  // Variables of interest of the representative roots.
  std::vector<std::string> repr_variable_names;

  // Throws the runtime error of the first setting outside its bound, in the
  // order declared above ("num_root_candidates must be at least 1.").
  // Training only: a prediction request carries placeholders.
  void checkBounds() const;
};

// Throws the runtime error of a resolved setting that does not fit the data
// matrix of num_variables columns (the response included) and num_samples
// rows.
void checkSettingsAgainstData(uint32_t mtry, const std::vector<double>& sample_fraction, uint64_t num_samples,
    uint64_t num_variables);

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTSETTINGS_H_
