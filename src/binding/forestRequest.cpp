/*
 * Turns the arguments of one request into a configured forest and a description of the result it
 * should give. The optional lists have to be emptied before prepareForest, which passes them on
 * without their flags. resultRequest has to follow it, because it reads the kind and the genotype
 * flag that prepareForest stored. PreparedForest carries this state between the steps, while
 * guardRequest wraps whatever work the caller hands it.
 */
#include "binding/forestRequest.h"

#include <stdexcept>
#include <utility>

#include "binding/dataMatrix.h"
#include "binding/requestGuard.h"
#include "binding/savedForest.h"
#include "common/Host.h"
#include "common/globals.h"
#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"

namespace quillmoor {

namespace {

// Both casts are unchecked, so kind has to be the one the forest was created with. A regression
// forest has no classes and is left as it is.
void setClassWeights(Forest& forest, ForestKind kind, const std::vector<double>& class_weights) {
  if (kind == ForestKind::CLASSIFICATION) {
    static_cast<ForestClassification&>(forest).setClassWeights(class_weights);
  } else if (kind == ForestKind::PROBABILITY) {
    static_cast<ForestProbability&>(forest).setClassWeights(class_weights);
  }
}

}  // namespace

void emptyUnusedLists(EngineArguments& a) {
  if (!a.use_split_select_weights) {
    a.split_select_weights.clear();
  }
  if (!a.use_always_split_variable_names) {
    a.always_split_variable_names.clear();
  }
  if (!a.use_unordered_variable_names) {
    a.unordered_variable_names.clear();
  }
  // With use_case_weights false, a filled case_weights would still reach the forest, since initR
  // gets the list alone.
  if (!a.use_case_weights) {
    a.case_weights.clear();
  }
  if (!a.use_manual_inbag) {
    a.manual_inbag.clear();
  }
}

void prepareForest(EngineArguments& a, PreparedForest& prepared) {
  if (a.verbose) {
    prepared.log_stream = &host().console();
  } else {
    prepared.silent_stream = std::make_unique<std::ostringstream>();
    prepared.log_stream = prepared.silent_stream.get();
  }

  std::unique_ptr<Data> data = buildDataMatrix(a.use_sparse_data, a.sparse_data, a.data_matrix, a.variable_names);
  // Kept in prepared because resultRequest later needs to know whether genotypes were attached.
  prepared.with_snp_data = hasSnpData(a.snp_data);
  if (prepared.with_snp_data) {
    attachSnpData(*data, a.snp_data, a.use_sparse_data, a.prediction_mode, a.loaded_forest);
  }
  checkVariableNames(*data);

  prepared.kind = effectiveForestKind(a.tree_type, a.probability);
  prepared.forest = createForest(prepared.kind);
  // The forest takes ownership of the data here, so the genotypes have to be attached and the
  // names checked beforehand; data is null afterwards.
  prepared.forest->initR(a.dependent_variable_name, std::move(data), a.mtry, a.num_trees, prepared.log_stream, a.seed,
      a.num_threads, static_cast<ImportanceMode>(a.importance_mode), a.min_node_size, a.min_node_size_root,
      a.split_select_weights, a.always_split_variable_names, a.aux_variable_name, a.prediction_mode,
      a.sample_with_replacement, a.unordered_variable_names, a.low_memory_splitting,
      static_cast<SplitRule>(a.split_rule), a.case_weights, a.manual_inbag, a.predict_per_tree, a.keep_inbag_counts,
      a.sample_fraction, a.prop_var_root, a.maxstat_alpha, a.maxstat_min_prop, a.zero_weight_holdout,
      static_cast<PredictionType>(a.prediction_type), a.extratrees_num_splits, a.order_snp_levels, a.max_depth,
      a.max_depth_root, a.num_root_candidates, a.prop_best_splits, a.repr_tree_mode, a.repr_variable_names);

  if (!a.prediction_mode) {
    prepared.forest->setRootScore(static_cast<RootScore>(a.root_score));
    // Empty class weights skip the call, and so does a regression forest even when weights are
    // given.
    if (hasClasses(prepared.kind) && !a.class_weights.empty()) {
      setClassWeights(*prepared.forest, prepared.kind, a.class_weights);
    }
  } else {
    // A prediction that writes no forest back only walks rows through the
    // trees.
    loadSavedForest(*prepared.forest, prepared.kind, a.loaded_forest, a.num_trees, a.repr_tree_mode, !a.write_forest);
  }
}

ResultRequest resultRequest(const EngineArguments& a, const PreparedForest& prepared) {
  // With order_snp_levels set but no genotypes attached, the combined flag is false; the column
  // count is passed either way.
  return ResultRequest{prepared.kind, a.prediction_mode, a.write_forest, a.repr_tree_mode,
      prepared.with_snp_data && a.order_snp_levels, static_cast<uint64_t>(a.snp_data.ncol())};
}

void guardRequest(const std::function<void()>& serve) {
  // The forest writes to the stream prepareForest chose; the guard's own
  // stream is left unused.
  runGuardedRequest(false, [&](std::ostream* /*log_stream*/) { serve(); });
}

}  // namespace quillmoor
