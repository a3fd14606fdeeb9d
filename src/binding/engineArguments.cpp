/*
 * Turns the R values of a request into an EngineArguments, refusing bad numbers before any work
 * starts. Numbers are first read as doubles through Rcpp and then tested, so that NA, fractions
 * and values out of range are still visible when the test runs; only a value that passes is cast
 * to its native type. The list form checks the length, hands the first 51 entries to the array
 * form and then reads the optional root score, so both forms convert those entries alike.
 */
#include "binding/engineArguments.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/globals.h"

namespace quillmoor {

namespace {

// The largest value of the 32-bit counts, and the first double beyond the
// 64-bit ones: a conversion of anything outside is undefined, and on common
// hardware wraps or saturates into a plausible count.
constexpr double kLargestCount32 = 4294967295.0;
// This is 2^64 itself, because 2^64 - 1 has no double of its own and would round up to it.
// Comparisons with it must therefore be strict.
constexpr double kBeyondCount64 = 18446744073709551616.0;

// NA is tested first because R stores it as a special NaN, which std::isnan would also accept.
// Ordinary numbers get up to 15 significant digits, so 4294967296 is shown in full rather than in
// exponent form, and the longest such text still fits the 32 characters.
std::string shownNumber(double value) {
  if (R_IsNA(value)) {
    return "NA";
  }
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Inf" : "-Inf";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

[[noreturn]] void refuseArgument(const std::string& name, const std::string& must, double value) {
  throw std::invalid_argument("Argument " + name + " must be " + must + ", not " + shownNumber(value) + ".");
}

// NaN fails the first comparison and infinity the second, so neither needs a test of its own. For
// example, 2.5 is refused because its floor is 2, while 3 passes.
bool isWholeIn(double value, double largest) {
  return value >= 0 && value <= largest && std::floor(value) == value;
}

// Rcpp's own conversion first, so that a value of the wrong kind or length
// keeps its usual error; then the value itself.
double singleNumber(SEXP x) {
  return Rcpp::as<double>(x);
}

}  // namespace

// The cast comes after the range test because casting a double outside the range of uint32_t is
// undefined. An integer NA arrives here as a double NA and is refused as well.
uint32_t convertCount(SEXP x, const std::string& name) {
  const double value = singleNumber(x);
  if (!isWholeIn(value, kLargestCount32)) {
    refuseArgument(name, "a whole number from 0 to 4294967295", value);
  }
  return static_cast<uint32_t>(value);
}

double convertWholeNumber(SEXP x, const std::string& name) {
  const double value = singleNumber(x);
  if (!isWholeIn(value, kLargestCount32)) {
    refuseArgument(name, "a whole number from 0 to 4294967295", value);
  }
  return value;
}

// Any number other than 0 counts as true, so 2 and -1 are accepted like TRUE.
bool convertFlag(SEXP x, const std::string& name) {
  // NA would otherwise convert to true.
  const double value = singleNumber(x);
  if (std::isnan(value)) {
    throw std::invalid_argument("Argument " + name + " must be TRUE or FALSE, not NA.");
  }
  return value != 0;
}

double convertFiniteNumber(SEXP x, const std::string& name) {
  const double value = singleNumber(x);
  if (!std::isfinite(value)) {
    refuseArgument(name, "a finite number", value);
  }
  return value;
}

// The first value that is not finite ends the conversion and is the one shown in the message. An
// empty vector passes and stays empty.
std::vector<double> convertFiniteNumbers(SEXP x, const std::string& name) {
  std::vector<double> values = Rcpp::as<std::vector<double>>(x);
  for (double value : values) {
    if (!std::isfinite(value)) {
      refuseArgument(name, "finite numbers", value);
    }
  }
  return values;
}

// Only the values are tested: the number of lists and their lengths, including empty ones, are
// kept as they came.
std::vector<std::vector<double>> convertFiniteNumberLists(SEXP x, const std::string& name) {
  std::vector<std::vector<double>> lists = Rcpp::as<std::vector<std::vector<double>>>(x);
  for (const auto& values : lists) {
    for (double value : values) {
      if (!std::isfinite(value)) {
        refuseArgument(name, "lists of finite numbers", value);
      }
    }
  }
  return lists;
}

std::vector<std::vector<uint64_t>> convertCountLists(SEXP x, const std::string& name) {
  const std::vector<std::vector<double>> lists = Rcpp::as<std::vector<std::vector<double>>>(x);
  std::vector<std::vector<uint64_t>> counts(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    counts[i].reserve(lists[i].size());
    for (double value : lists[i]) {
      // The range test is written as a negation so that NaN, for which both comparisons are false,
      // is refused too. The cast below relies on this test having passed.
      if (!(value >= 0 && value < kBeyondCount64) || std::floor(value) != value) {
        refuseArgument(name, "lists of whole numbers from 0 to 2^64 - 1", value);
      }
      counts[i].push_back(static_cast<uint64_t>(value));
    }
  }
  return counts;
}

void requireDgCMatrix(SEXP x) {
  if (!Rf_isS4(x) || !Rf_inherits(x, "dgCMatrix")) {
    throw std::invalid_argument("Need S4 class dgCMatrix for a sparse matrix.");
  }
}

// The index of each entry is its position in the request, so a new argument or a change of order
// must be matched by the caller and by kNumEngineArguments. Every entry is converted even if its
// use_ flag is off, which means that an unused argument of the wrong kind still fails the request.
// root_score is not among these entries and keeps its default of 0.
EngineArguments convertEngineArguments(const SEXP (&arguments)[kNumEngineArguments]) {
  EngineArguments converted;
  converted.tree_type = convertCount(arguments[0], "tree_type");
  converted.dependent_variable_name = Rcpp::as<std::string>(arguments[1]);
  converted.data_matrix = Rcpp::as<Rcpp::NumericMatrix>(arguments[2]);
  converted.variable_names = Rcpp::as<std::vector<std::string>>(arguments[3]);
  converted.mtry = convertCount(arguments[4], "mtry");
  converted.num_trees = convertCount(arguments[5], "num_trees");
  converted.verbose = convertFlag(arguments[6], "verbose");
  converted.seed = convertCount(arguments[7], "seed");
  converted.num_threads = convertCount(arguments[8], "num_threads");
  converted.write_forest = convertFlag(arguments[9], "write_forest");
  converted.importance_mode = convertCount(arguments[10], "importance_mode");
  converted.min_node_size = convertCount(arguments[11], "min_node_size");
  converted.min_node_size_root = convertCount(arguments[12], "min_node_size_root");
  converted.split_select_weights = convertFiniteNumberLists(arguments[13], "split_select_weights");
  converted.use_split_select_weights = convertFlag(arguments[14], "use_split_select_weights");
  converted.always_split_variable_names = Rcpp::as<std::vector<std::string>>(arguments[15]);
  converted.use_always_split_variable_names = convertFlag(arguments[16], "use_always_split_variable_names");
  converted.aux_variable_name = Rcpp::as<std::string>(arguments[17]);
  converted.prediction_mode = convertFlag(arguments[18], "prediction_mode");
  converted.loaded_forest = Rcpp::as<Rcpp::List>(arguments[19]);
  converted.snp_data = Rcpp::as<Rcpp::RawMatrix>(arguments[20]);
  converted.sample_with_replacement = convertFlag(arguments[21], "sample_with_replacement");
  converted.probability = convertFlag(arguments[22], "probability");
  converted.unordered_variable_names = Rcpp::as<std::vector<std::string>>(arguments[23]);
  converted.use_unordered_variable_names = convertFlag(arguments[24], "use_unordered_variable_names");
  converted.low_memory_splitting = convertFlag(arguments[25], "low_memory_splitting");
  converted.split_rule = convertCount(arguments[26], "split_rule");
  converted.case_weights = convertFiniteNumbers(arguments[27], "case_weights");
  converted.use_case_weights = convertFlag(arguments[28], "use_case_weights");
  converted.class_weights = convertFiniteNumbers(arguments[29], "class_weights");
  converted.predict_per_tree = convertFlag(arguments[30], "predict_per_tree");
  converted.keep_inbag_counts = convertFlag(arguments[31], "keep_inbag_counts");
  converted.sample_fraction = convertFiniteNumbers(arguments[32], "sample_fraction");
  converted.maxstat_alpha = convertFiniteNumber(arguments[33], "maxstat_alpha");
  converted.maxstat_min_prop = convertFiniteNumber(arguments[34], "maxstat_min_prop");
  converted.zero_weight_holdout = convertFlag(arguments[35], "zero_weight_holdout");
  converted.prediction_type = convertCount(arguments[36], "prediction_type");
  converted.extratrees_num_splits = convertCount(arguments[37], "extratrees_num_splits");
  // The class check has to come directly before the conversion that reads the slots. It applies to
  // dense requests too, so these must also pass a dgCMatrix, whatever use_sparse_data says.
  requireDgCMatrix(arguments[38]);
  converted.sparse_data = Rcpp::as<Eigen::SparseMatrix<double>>(arguments[38]);
  converted.use_sparse_data = convertFlag(arguments[39], "use_sparse_data");
  converted.order_snp_levels = convertFlag(arguments[40], "order_snp_levels");
  converted.compute_oob_error = convertFlag(arguments[41], "compute_oob_error");
  converted.max_depth = convertCount(arguments[42], "max_depth");
  converted.max_depth_root = convertCount(arguments[43], "max_depth_root");
  converted.num_root_candidates = convertCount(arguments[44], "num_root_candidates");
  converted.manual_inbag = convertCountLists(arguments[45], "manual_inbag");
  converted.use_manual_inbag = convertFlag(arguments[46], "use_manual_inbag");
  converted.prop_var_root = convertFiniteNumber(arguments[47], "prop_var_root");
  converted.prop_best_splits = convertFiniteNumber(arguments[48], "prop_best_splits");
  converted.repr_tree_mode = convertFlag(arguments[49], "repr_tree_mode");
  converted.repr_variable_names = Rcpp::as<std::vector<std::string>>(arguments[50]);
  // Representative roots are chosen among the trees of a loaded forest;
  // without one there is no tree to choose from.
  if (converted.repr_tree_mode && !converted.prediction_mode) {
    throw std::invalid_argument(
        "Argument repr_tree_mode needs prediction_mode: representative tree roots are "
        "chosen from a loaded forest.");
  }
  return converted;
}

// The length is taken only from a real list; anything else gets length 0 and is refused by the
// same message. That message spells out 51 and 52, so it has to change along with the two
// constants.
EngineArguments convertEngineArguments(SEXP argument_list) {
  const bool is_list = TYPEOF(argument_list) == VECSXP;
  const R_xlen_t length = is_list ? Rf_xlength(argument_list) : 0;
  if (!is_list || (length != kNumEngineArguments && length != kNumEngineArguments + kNumGrowthSettings)) {
    throw std::invalid_argument("The engine's arguments must be a list of 51 values, or of 52 with the root score.");
  }
  // The elements are borrowed from the list, which keeps them reachable for R's garbage collector
  // as long as the caller keeps the list itself protected.
  SEXP arguments[kNumEngineArguments];
  for (int i = 0; i < kNumEngineArguments; ++i) {
    arguments[i] = VECTOR_ELT(argument_list, i);
  }
  // An array of exactly this size selects the array overload, so this is not a recursive call.
  EngineArguments converted = convertEngineArguments(arguments);
  if (length > kNumEngineArguments) {
    // The setting follows the last argument, so it sits at index 51 of a 52-entry list. A list of
    // 51 leaves the default in place.
    converted.root_score = convertCount(VECTOR_ELT(argument_list, kNumEngineArguments), "root_score");
    if (converted.root_score > ROOT_SCORE_OOB_OR_NONE) {
      throw std::invalid_argument(
          "Argument root_score must be 0 (in bag), 1 (out of bag) or 2 (out of bag, or no "
          "root).");
    }
  }
  return converted;
}

}  // namespace quillmoor
