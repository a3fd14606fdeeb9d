#ifndef QUILLMOOR_GLOBALS_H_
#define QUILLMOOR_GLOBALS_H_

#include <cstdint>

namespace quillmoor {

// Forest kinds, as coded by the R side.
enum TreeType : uint32_t { TREE_CLASSIFICATION = 1, TREE_REGRESSION = 3, TREE_PROBABILITY = 9 };

// Storage type of a data matrix; only double storage is in use.
enum MemoryMode : uint32_t { MEMORY_DOUBLE = 0 };

// Variable importance modes. The values 3, 4, 6, 7 and 8 have no name of
// their own and act like IMPORTANCE_MERROW (the Merrow family).
enum ImportanceMode : uint32_t {
  IMPORTANCE_NONE = 0,
  IMPORTANCE_IMPURITY = 1,
  IMPORTANCE_MERROW = 2,
  IMPORTANCE_IMPURITY_CORRECTED = 5
};

inline bool isMerrowFamily(ImportanceMode mode) {
  switch (static_cast<uint32_t>(mode)) {
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

inline bool isImpurityFamily(ImportanceMode mode) {
  return mode == IMPORTANCE_IMPURITY || mode == IMPORTANCE_IMPURITY_CORRECTED;
}

// Every value other than 4 and 5 behaves as SPLITRULE_STANDARD.
enum SplitRule : uint32_t { SPLITRULE_STANDARD = 1, SPLITRULE_MAXSTAT = 4, SPLITRULE_EXTRATREES = 5 };

enum PredictionType : uint32_t { PREDICTION_RESPONSE = 1, PREDICTION_TERMINALNODES = 2 };

// How the random trees of a tree are scored when the best becomes its root.
// ROOT_SCORE_INBAG scores a random tree by its fit to the bootstrap sample it
// was split on, as forests have always been grown. The out-of-bag scores fit
// the random tree's in-bag leaf estimates to the tree's out-of-bag samples
// instead: where most variables are noise, the random tree that fits the
// bootstrap sample best is mostly the one that fits its chance patterns
// best, and samples it never saw do not reward that. ROOT_SCORE_OOB_OR_NONE
// also scores the unsplit top node, which stays the root (the full tree
// then searches from the top) unless a random tree predicts the out-of-bag
// samples better. Without out-of-bag samples every mode scores in bag.
enum RootScore : uint32_t { ROOT_SCORE_INBAG = 0, ROOT_SCORE_OOB = 1, ROOT_SCORE_OOB_OR_NONE = 2 };

// Highest level code of an unordered categorical variable.
constexpr uint32_t MAX_UNORDERED_LEVELS = 63;

}  // namespace quillmoor

#endif  // QUILLMOOR_GLOBALS_H_
