#ifndef QUILLMOOR_FORESTCLASSBASED_H_
#define QUILLMOOR_FORESTCLASSBASED_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forest/Forest.h"

namespace quillmoor {

// What classification and probability forests share: the class bookkeeping
// of the response (class values in order of first appearance, each
// sample's class, the samples of each class, the class weights) that their
// trees point to, and the steps of configuration and loading around it.
//
// The trees hold plain pointers to the four class vectors, so these are
// never moved while trees exist.
class ForestClassBased : public Forest {
 public:
  ForestClassBased() = default;
  ~ForestClassBased() override = default;

  // Replaces the class weights (all 1 after configuration); one weight per
  // class value.
  void setClassWeights(const std::vector<double>& class_weights);

  const std::vector<double>& getClassValues() const { return class_values; }
  const std::vector<double>& getClassWeights() const { return class_weights; }
  const std::vector<uint32_t>& getSampleClassIDs() const { return sample_classIDs; }
  const std::vector<std::vector<uint64_t>>& getClassSampleIDs() const { return class_sampleIDs; }

  // Terminal node that tree tree_idx reached for position sample_idx of its
  // last prediction.
  uint64_t getTreePredictionTerminalNodeID(uint64_t tree_idx, uint64_t sample_idx) const;

 protected:
  void initInternal(std::string aux_variable_name) override;
  void growInternal() override;
  uint64_t getNumSampleFractionClasses() const override { return class_values.size(); }

  // min_node_size given as 0 becomes this.
  virtual uint32_t defaultMinNodeSize() const = 0;
  // A tree of the kind, to be grown, pointing to the class vectors.
  virtual std::unique_ptr<Tree> createTreeToGrow() = 0;

  // Appends each row's class ID to sample_classIDs, appending a response
  // value not yet seen to class_values.
  void assignSampleClasses();
  // Fills class_sampleIDs: one list per sample_fraction entry, the rows of
  // each class ascending.
  void collectClassSamples();

  // First steps of loading a saved forest: the dependent variable, the
  // number of trees, the saved class values and the saved column kinds.
  void loadClassValues(uint64_t dependent_varID, uint64_t num_trees, const std::vector<double>& saved_class_values,
      const std::vector<bool>& is_ordered_variable);
  // As loadClassValues, plus the saved class weights and the class of every
  // sample of the data matrix; a class that only the data holds gets weight 1.
  void loadClassValuesAndWeights(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<double>& saved_class_values, const std::vector<double>& saved_class_weights,
      const std::vector<bool>& is_ordered_variable);

  std::vector<double> class_values;
  std::vector<uint32_t> sample_classIDs;
  std::vector<std::vector<uint64_t>> class_sampleIDs;
  std::vector<double> class_weights;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTCLASSBASED_H_
