#ifndef QUILLMOOR_ENGINEDEFAULTS_H_
#define QUILLMOOR_ENGINEDEFAULTS_H_

#include <cstdint>

namespace quillmoor {

// The defaults that the forest derives for a setting given as 0, where the
// kind or the data decide them; the settings' own defaults are declared with
// the settings (ForestSettings.h).
struct EngineDefaults {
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
