/*
 * Maps a request's tree type code to a forest kind and makes an empty forest of that kind. Unknown
 * codes are stopped in the first step, so the second needs no error path.
 */
#include "binding/forestKind.h"

#include <stdexcept>
#include <string>

#include "common/globals.h"
#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"
#include "forest/ForestRegression.h"

namespace quillmoor {

// The probability flag matters only for classification: a regression request stays regression even
// when the flag is set.
ForestKind effectiveForestKind(uint32_t tree_type, bool probability) {
  switch (tree_type) {
    case TREE_CLASSIFICATION:
      return probability ? ForestKind::PROBABILITY : ForestKind::CLASSIFICATION;
    case TREE_REGRESSION:
      return ForestKind::REGRESSION;
    case TREE_PROBABILITY:
      return ForestKind::PROBABILITY;
    default:
      throw std::runtime_error("Unknown tree type " + std::to_string(tree_type) +
                               ". Use 1 (classification), 3 (regression) or 9 (probability).");
  }
}

// Each call makes a new forest, which the caller owns.
std::unique_ptr<Forest> createForest(ForestKind kind) {
  switch (kind) {
    case ForestKind::CLASSIFICATION:
      return std::make_unique<ForestClassification>();
    case ForestKind::PROBABILITY:
      return std::make_unique<ForestProbability>();
    case ForestKind::REGRESSION:
    default:
      return std::make_unique<ForestRegression>();
  }
}

}  // namespace quillmoor
