/*
 * Measures permutation importance with a saved forest instead of growing one. It builds the data,
 * hands it to a forest configured in prediction mode, restores the trees from the R list into that
 * forest and then passes the in-bag counts to the computation.
 */
#include "binding/permutationImportanceCpp.h"

#include <memory>
#include <ostream>
#include <utility>

#include "binding/dataMatrix.h"
#include "binding/forestKind.h"
#include "binding/listAccess.h"
#include "binding/requestGuard.h"
#include "binding/savedForest.h"
#include "common/ForestSettings.h"
#include "common/globals.h"
#include "forest/Forest.h"
#include "forest/PermutationImportance.h"

namespace quillmoor {

Rcpp::List permutationImportanceCpp(uint32_t tree_type, Rcpp::NumericMatrix& data_matrix,
    std::vector<std::string> variable_names, Rcpp::List loaded_forest, uint32_t num_trees, Rcpp::RawMatrix snp_data,
    bool probability, Eigen::SparseMatrix<double>& sparse_data, bool use_sparse_data, uint32_t seed,
    uint32_t num_threads, bool verbose) {
  // Declared outside the guarded work, so that a failure inside still leaves a list to return.
  Rcpp::List result;
  runGuardedRequest(verbose, [&](std::ostream* log_stream) {
    std::unique_ptr<Data> data = buildDataMatrix(use_sparse_data, sparse_data, data_matrix, variable_names);
    if (hasSnpData(snp_data)) {
      attachSnpData(*data, snp_data, use_sparse_data, true, loaded_forest);
    }
    checkVariableNames(*data);

    // Configured as for a prediction: nothing is grown, so the settings of
    // growth keep their defaults.
    ForestKind kind = effectiveForestKind(tree_type, probability);
    std::unique_ptr<Forest> forest = createForest(kind);
    ForestSettings settings;
    settings.num_trees = num_trees;
    settings.seed = seed;
    settings.num_threads = num_threads;
    settings.prediction_mode = true;
    forest->configure(std::move(data), settings, log_stream);
    loadSavedForest(*forest, kind, loaded_forest, num_trees, false);

    // A saved forest without inbag.counts fails here with an index error naming the element,
    // before any entry was added to result.
    PermutationImportance importance =
        forest->computePermutationImportance(readCountLists(loaded_forest, "inbag.counts"));
    result.push_back(Rcpp::wrap(importance.importance), "importance");
    result.push_back(Rcpp::wrap(importance.standard_error), "standard.error");
    // Passed as a double, since an R integer ends at 2147483647.
    result.push_back(static_cast<double>(importance.num_trees_used), "num.trees.used");
  });
  return result;
}

}  // namespace quillmoor
