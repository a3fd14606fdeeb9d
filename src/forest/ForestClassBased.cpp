/*
 * Turns the response column into class IDs and keeps the per-class data that classification and
 * probability trees read. When growing, initInternal derives classes, optional per-class row lists
 * and unit weights from the data, and growInternal then creates the trees. When loading, the saved
 * class values come first, so that saved class IDs keep their meaning, and new values in the data
 * are appended behind them.
 */
#include "forest/ForestClassBased.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillmoor {

namespace {

const char* const CLASS_WEIGHTS_LENGTH = "Number of class weights not equal to number of classes.";

}  // namespace

void ForestClassBased::setClassWeights(const std::vector<double>& class_weights) {
  // class_values must already be filled, and a later initInternal would set the weights back to 1.
  if (class_weights.size() != class_values.size()) {
    throw std::runtime_error(CLASS_WEIGHTS_LENGTH);
  }
  this->class_weights = class_weights;
}

uint64_t ForestClassBased::getTreePredictionTerminalNodeID(uint64_t tree_idx, uint64_t sample_idx) const {
  return trees[tree_idx]->getPredictionTerminalNodeID(sample_idx);
}

void ForestClassBased::initInternal(std::string /*aux_variable_name*/) {
  deriveKindDefaults(defaultMinNodeSize());

  // In prediction mode the response is not read here; class values come from the saved forest
  // through loadClassValues.
  if (!prediction_mode) {
    assignSampleClasses();
  }
  // Needs the class IDs assigned just above, because the lists are built from sample_classIDs.
  if (sample_fraction.size() > 1) {
    collectClassSamples();
  }
  class_weights.assign(class_values.size(), 1.0);

  sortForGrowth();
}

// Responses 3, 1, 3, 2 give class_values 3, 1, 2 and IDs 0, 1, 0, 2. Existing class_values are
// kept and searched first.
void ForestClassBased::assignSampleClasses() {
  sample_classIDs.reserve(num_samples);
  for (uint64_t row = 0; row < num_samples; ++row) {
    const double value = data->get(row, dependent_varID);
    auto found = std::find(class_values.begin(), class_values.end(), value);
    if (found == class_values.end()) {
      class_values.push_back(value);
      // push_back may reallocate and invalidate the iterator, so it is taken anew before the ID is
      // computed from it.
      found = class_values.end() - 1;
    }
    sample_classIDs.push_back(static_cast<uint32_t>(found - class_values.begin()));
  }
}

void ForestClassBased::collectClassSamples() {
  class_sampleIDs.assign(sample_fraction.size(), std::vector<uint64_t>());
  for (auto& samples : class_sampleIDs) {
    samples.reserve(num_samples);
  }
  // With fewer fractions than classes configuration is refused later; no
  // class beyond the lists is recorded meanwhile.
  for (uint64_t row = 0; row < sample_classIDs.size(); ++row) {
    const uint32_t classID = sample_classIDs[row];
    if (classID < class_sampleIDs.size()) {
      class_sampleIDs[classID].push_back(row);
    }
  }
}

// Appends without clearing, so trees should be empty beforehand for position i to be tree i. The
// trees receive a pointer to independent_varIDs, which must outlive them.
void ForestClassBased::growInternal() {
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    std::unique_ptr<Tree> tree = createTreeToGrow();
    tree->setIndependentVarIDs(&independent_varIDs);
    trees.push_back(std::move(tree));
  }
}

void ForestClassBased::loadClassValues(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<double>& saved_class_values, const std::vector<bool>& is_ordered_variable) {
  this->dependent_varID = dependent_varID;
  this->num_trees = num_trees;
  class_values = saved_class_values;
  data->getIsOrderedVariable() = is_ordered_variable;
}

void ForestClassBased::loadClassValuesAndWeights(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<double>& saved_class_values, const std::vector<double>& saved_class_weights,
    const std::vector<bool>& is_ordered_variable) {
  // Tested before any member is assigned, so a refused load leaves the forest unchanged.
  if (saved_class_weights.size() != saved_class_values.size()) {
    throw std::runtime_error(CLASS_WEIGHTS_LENGTH);
  }
  loadClassValues(dependent_varID, num_trees, saved_class_values, is_ordered_variable);
  class_weights = saved_class_weights;

  // assignSampleClasses appends, so old IDs must go first. With saved values 3, 1 and data 1, 5,
  // the IDs become 1, 2 and class_values 3, 1, 5.
  sample_classIDs.clear();
  assignSampleClasses();
  // Trees read one weight per class.
  class_weights.resize(class_values.size(), 1.0);
}

}  // namespace quillmoor
