#ifndef QUILLMOOR_FORESTKIND_H_
#define QUILLMOOR_FORESTKIND_H_

#include <cstdint>
#include <memory>

#include "forest/Forest.h"

namespace quillmoor {

// The kind of forest a request actually builds: the classification code with
// the probability flag builds a probability forest.
enum class ForestKind { CLASSIFICATION, REGRESSION, PROBABILITY };

// Effective kind for a tree-type code; refuses codes without a forest kind.
ForestKind effectiveForestKind(uint32_t tree_type, bool probability);

std::unique_ptr<Forest> createForest(ForestKind kind);

inline bool hasClasses(ForestKind kind) {
  return kind != ForestKind::REGRESSION;
}

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTKIND_H_
