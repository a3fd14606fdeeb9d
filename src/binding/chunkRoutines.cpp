#include "binding/chunkRoutines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/fillJobs.h"
#include "binding/forestRequest.h"
#include "binding/listAccess.h"
#include "binding/resultList.h"
#include "common/Host.h"
#include "common/globals.h"
#include "forest/ForestClassBased.h"
#include "tree/growth/GrownTreeState.h"

namespace quillmoor {

namespace {

uint64_t wholeNumber(double value, const std::string& what) {
  if (!(value >= 0 && value < 4294967296.0) || std::floor(value) != value) {
    throw std::runtime_error("The " + what + " must be a whole number.");
  }
  return static_cast<uint64_t>(value);
}

void requireTraining(const EngineArguments& a) {
  if (a.prediction_mode || a.repr_tree_mode) {
    throw std::runtime_error("A forest is grown in chunks by a training request.");
  }
}

Rcpp::IntegerVector toIntegers(const std::vector<uint32_t>& values) {
  Rcpp::IntegerVector result(values.size());
  std::copy(values.begin(), values.end(), result.begin());
  return result;
}

// The walked out-of-bag samples and nodes travel as R integers (IDs below
// 2^31, or the chunk does not walk), half the bytes of doubles.
bool fitIntegers(const std::vector<GrownTreeState>& states) {
  return std::all_of(states.begin(), states.end(), [](const GrownTreeState& state) {
    const auto below = [](uint32_t id) { return id <= static_cast<uint32_t>(INT_MAX); };
    return state.oob_walked && std::all_of(state.oob_sampleIDs.begin(), state.oob_sampleIDs.end(), below) &&
           std::all_of(state.oob_terminal_nodeIDs.begin(), state.oob_terminal_nodeIDs.end(), below);
  });
}

Rcpp::List treeStatesToR(const std::vector<GrownTreeState>& states, bool with_scores) {
  const uint64_t num_trees = states.size();
  const bool walked = num_trees > 0 && fitIntegers(states);
  Rcpp::NumericVector oob_counts(num_trees);
  Rcpp::List values(with_scores ? num_trees : 0);
  Rcpp::List sizes(with_scores ? num_trees : 0);
  Rcpp::CharacterVector generators(with_scores ? num_trees : 0);
  Rcpp::List oob_samples(walked ? num_trees : 0);
  Rcpp::List oob_nodes(walked ? num_trees : 0);
  for (uint64_t i = 0; i < num_trees; ++i) {
    oob_counts[i] = static_cast<double>(states[i].num_samples_oob);
    if (with_scores) {
      values[i] = toNumeric(states[i].root_split_criterion_values);
      sizes[i] = toNumeric(states[i].root_split_inbag_sizes);
      generators[i] = states[i].generator_state;
    }
    if (walked) {
      oob_samples[i] = toIntegers(states[i].oob_sampleIDs);
      oob_nodes[i] = toIntegers(states[i].oob_terminal_nodeIDs);
    }
  }
  return Rcpp::List::create(Rcpp::Named("root.split.values") = values, Rcpp::Named("root.split.sizes") = sizes,
      Rcpp::Named("generator.states") = generators, Rcpp::Named("oob.counts") = oob_counts,
      Rcpp::Named("oob.sampleIDs") = oob_samples, Rcpp::Named("oob.nodeIDs") = oob_nodes);
}

// Per tree, the IDs of an integer list element (refused unless each is a
// non-negative integer vector).
std::vector<uint32_t> walkedIDs(SEXP ids) {
  if (TYPEOF(ids) != INTSXP) {
    throw std::runtime_error("The walked out-of-bag samples of the merged forest are not integers.");
  }
  const int* values = INTEGER(ids);
  const R_xlen_t n = Rf_xlength(ids);
  std::vector<uint32_t> result(static_cast<size_t>(n));
  for (R_xlen_t k = 0; k < n; ++k) {
    if (values[k] < 0) {
      throw std::runtime_error("The walked out-of-bag samples of the merged forest hold a negative ID.");
    }
    result[static_cast<size_t>(k)] = static_cast<uint32_t>(values[k]);
  }
  return result;
}

// No states (an empty list) for forests grown apart; else one per tree,
// with the split scores and generators when they were exported.
std::vector<GrownTreeState> treeStatesFromR(const Rcpp::List& tree_states) {
  std::vector<GrownTreeState> states;
  if (tree_states.size() == 0) {
    return states;
  }
  const std::vector<uint64_t> oob_counts = readCounts(tree_states, "oob.counts");
  const auto values = readDoubleLists(tree_states, "root.split.values");
  const auto sizes = readCountLists(tree_states, "root.split.sizes");
  const auto generators = Rcpp::as<std::vector<std::string>>(getElement(tree_states, "generator.states"));
  const bool with_scores = !generators.empty();
  if (with_scores && (values.size() != oob_counts.size() || sizes.size() != oob_counts.size() ||
                         generators.size() != oob_counts.size())) {
    throw std::runtime_error("The tree states of the merged forest are not one per tree.");
  }
  // Forests grown before the chunks walked their out-of-bag samples have no
  // such elements.
  const bool walked =
      hasElement(tree_states, "oob.sampleIDs") && Rf_xlength(getElement(tree_states, "oob.sampleIDs")) > 0;
  SEXP oob_samples = walked ? getElement(tree_states, "oob.sampleIDs") : R_NilValue;
  SEXP oob_nodes = walked ? getElement(tree_states, "oob.nodeIDs") : R_NilValue;
  if (walked && (TYPEOF(oob_samples) != VECSXP || TYPEOF(oob_nodes) != VECSXP ||
                    Rf_xlength(oob_samples) != static_cast<R_xlen_t>(oob_counts.size()) ||
                    Rf_xlength(oob_nodes) != static_cast<R_xlen_t>(oob_counts.size()))) {
    throw std::runtime_error("The walked out-of-bag samples of the merged forest are not one list entry per tree.");
  }
  states.resize(oob_counts.size());
  for (uint64_t i = 0; i < states.size(); ++i) {
    states[i].num_samples_oob = oob_counts[i];
    if (with_scores) {
      states[i].root_split_criterion_values = values[i];
      states[i].root_split_inbag_sizes = sizes[i];
      states[i].generator_state = generators[i];
    }
    if (walked) {
      states[i].oob_sampleIDs = walkedIDs(VECTOR_ELT(oob_samples, static_cast<R_xlen_t>(i)));
      states[i].oob_terminal_nodeIDs = walkedIDs(VECTOR_ELT(oob_nodes, static_cast<R_xlen_t>(i)));
      states[i].oob_walked = true;
    }
  }
  return states;
}

// The merged forest's node arrays; the root-node map only where the Merrow
// VIM reads it, the terminal frequencies only for probability forests. With
// `values_only` (out-of-bag samples walked by the chunks, whose terminal
// values are all the steps read), the split values alone: converting the
// other arrays of a large forest cost most of the merge.
GrownForestArrays grownForestFromR(const Rcpp::List& forest, ForestKind kind, bool merrow, bool values_only,
    uint32_t num_threads) {
  GrownForestArrays arrays;
  arrays.is_ordered = readFlags(forest, "is.ordered");
  if (values_only) {
    arrays.split_values = readDoubleLists(forest, "split.values", num_threads);
    return arrays;
  }
  arrays.child_nodeIDs = readChildNodeIDs(forest, "child.nodeIDs", num_threads);
  arrays.split_varIDs = readCountLists(forest, "split.varIDs", num_threads);
  arrays.split_values = readDoubleLists(forest, "split.values", num_threads);
  if (merrow) {
    arrays.nodeID_in_root = readCountLists(forest, "nodeID.in.root", num_threads);
  }
  arrays.inbag_counts = readCountLists(forest, "inbag.counts", num_threads);
  if (kind == ForestKind::PROBABILITY) {
    arrays.terminal_class_counts = readTerminalClassCounts(forest, "terminal.class.counts", num_threads);
  }
  return arrays;
}

// The terminal values of the saved trees refer to classes by their position
// in the saved class values; the forest configured from the data must know
// the same classes in the same order.
void checkSavedClassValues(const PreparedForest& prepared, const Rcpp::List& forest) {
  if (!hasClasses(prepared.kind)) {
    return;
  }
  const auto& class_values = static_cast<const ForestClassBased&>(*prepared.forest).getClassValues();
  if (readDoubles(forest, "class.values") != class_values) {
    throw std::runtime_error(
        "The merged forest's classes are not those of the data, in the order the data gives them.");
  }
}

// The host while a chunk grows: R's, and a stop request of the process that
// waits for the chunk, made by creating a file. A signal could also reach a
// worker that has finished and is sending its trees back, and cut them off;
// a file that appears then is simply never read. Only workers that see the
// caller's files (those on its machine) can be stopped this way.
class StopFileHost : public Host {
 public:
  StopFileHost(Host& inner, std::string stop_file) : inner(inner), stop_file(std::move(stop_file)) {}
  std::ostream& console() override { return inner.console(); }
  std::ostream& errorConsole() override { return inner.errorConsole(); }
  bool interruptRequested() override {
    if (inner.interruptRequested()) {
      return true;
    }
    std::error_code error;
    return !stop_file.empty() && std::filesystem::exists(stop_file, error);
  }

 private:
  Host& inner;
  const std::string stop_file;
};

// Installs a host for the lifetime of the object and puts the previous one
// back, on every way out.
class ScopedHost {
 public:
  explicit ScopedHost(Host& installed) : previous(&host()) { setHost(&installed); }
  ~ScopedHost() { setHost(previous); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  Host* previous;
};

Rcpp::List isInBestToR(const Forest& forest) {
  Rcpp::List flags(forest.getNumLoadedTrees());
  for (uint64_t i = 0; i < forest.getNumLoadedTrees(); ++i) {
    flags[i] = toLogical(forest.getTree(i).getIsInBest());
  }
  return flags;
}

// The per-tree elements of a saved forest, which the chunks send with their
// IDs and counts as integers.
const char* const kPerTreeElements[] = {"child.nodeIDs", "split.varIDs", "split.values", "terminal.class.counts",
    "is.in.best", "nodeID.in.root", "inbag.counts"};

// `x` with its integer vectors (in lists at any depth) as doubles, as
// as.double() makes them (no attributes; NA stays NA); anything else is kept
// as it is. The vectors are allocated here, on R's thread, and filled by
// `jobs`.
SEXP withDoubles(SEXP x, FillJobs& jobs) {
  if (TYPEOF(x) == INTSXP) {
    Rcpp::NumericVector doubles(Rcpp::no_init(Rf_xlength(x)));
    const int* from = INTEGER(x);
    double* to = REAL(doubles);
    const R_xlen_t length = Rf_xlength(x);
    jobs.add([from, to, length]() {
      for (R_xlen_t i = 0; i < length; ++i) {
        to[i] = from[i] == NA_INTEGER ? NA_REAL : static_cast<double>(from[i]);
      }
    });
    return doubles;
  }
  if (TYPEOF(x) != VECSXP) {
    return x;
  }
  Rcpp::List list(Rf_xlength(x));
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    list[i] = withDoubles(VECTOR_ELT(x, i), jobs);
  }
  SEXP names = Rf_getAttrib(x, R_NamesSymbol);
  if (!Rf_isNull(names)) {
    list.attr("names") = names;
  }
  return list;
}

// The merged forest as one process saves it: its per-tree integers as
// doubles. A forest without integers (one merged from saved forests) comes
// back with its own vectors.
Rcpp::List forestWithDoubles(const Rcpp::List& forest, uint32_t num_threads) {
  // A shallow copy: the elements not replaced stay shared.
  Rcpp::List result(Rf_shallow_duplicate(forest));
  FillJobs jobs(num_threads);
  for (const char* name : kPerTreeElements) {
    if (hasElement(forest, name)) {
      result[name] = withDoubles(getElement(forest, name), jobs);
    }
  }
  jobs.run();
  return result;
}

}  // namespace

Rcpp::List growChunkCpp(EngineArguments& a, double first_tree, double num_chunk_trees, const std::string& stop_file) {
  Rcpp::List result;
  emptyUnusedLists(a);
  StopFileHost stoppable(host(), stop_file);
  ScopedHost scoped(stoppable);
  PreparedForest prepared;
  guardRequest([&]() {
    requireTraining(a);
    const uint64_t first = wholeNumber(first_tree, "first tree of a chunk");
    const uint64_t count = wholeNumber(num_chunk_trees, "number of trees of a chunk");
    prepareForest(a, prepared);
    ResultRequest request = resultRequest(a, prepared);
    request.write_forest = true;
    request.integer_ids = true;
    request.oob_votes = true;
    checkSnpOrderAvailable(*prepared.forest, request);

    const bool merrow = isMerrowFamily(static_cast<ImportanceMode>(a.importance_mode));
    const std::vector<std::vector<double>> accumulators = prepared.forest->growChunk(first, count);
    // The out-of-bag error is computed where the chunks are merged, from the
    // terminal nodes walked here, under the Merrow VIM too: a chunk whose
    // trees stay in its file sends no more of them than the Merrow VIM reads,
    // which is not enough to walk them.
    const Rcpp::List states = treeStatesToR(prepared.forest->exportGrownStates(a.compute_oob_error), merrow);
    Rcpp::List chunk;
    collectResults(chunk, *prepared.forest, request);
    chunk.push_back(states, "tree.states");
    chunk.push_back(Rcpp::wrap(accumulators), "importance.accumulators");
    result = chunk;
  });
  prepared.release();
  return result;
}

Rcpp::List wholeForestStepsCpp(EngineArguments& a, const Rcpp::List& tree_states,
    const Rcpp::List& importance_accumulators, double step_threads) {
  Rcpp::List result;
  emptyUnusedLists(a);
  PreparedForest prepared;
  guardRequest([&]() {
    requireTraining(a);
    const bool merrow = isMerrowFamily(static_cast<ImportanceMode>(a.importance_mode));
    const uint64_t threads = wholeNumber(step_threads, "number of threads of the whole-forest steps");
    const uint32_t fill_threads = threads != 0         ? static_cast<uint32_t>(threads)
                                  : a.num_threads != 0 ? a.num_threads
                                                       : std::max(1u, std::thread::hardware_concurrency());
    // The trees arrive grown: the value index of the data, which only the
    // split searches of growth read, would be built for nothing.
    a.low_memory_splitting = true;
    prepareForest(a, prepared);
    checkSavedClassValues(prepared, a.loaded_forest);
    std::vector<GrownTreeState> states = treeStatesFromR(tree_states);
    auto accumulators = Rcpp::as<std::vector<std::vector<double>>>(importance_accumulators);
    // Probability trees keep their children, which the check of their
    // terminal frequencies reads.
    const bool values_only =
        !merrow && prepared.kind != ForestKind::PROBABILITY && !states.empty() &&
        std::all_of(states.begin(), states.end(), [](const GrownTreeState& state) { return state.oob_walked; });
    prepared.forest->runOnGrownTrees(a.compute_oob_error,
        grownForestFromR(a.loaded_forest, prepared.kind, merrow, values_only, fill_threads), states, accumulators,
        static_cast<uint32_t>(threads));

    ResultRequest request = resultRequest(a, prepared);
    request.write_forest = false;
    request.oob_votes = true;
    Rcpp::List steps;
    collectResults(steps, *prepared.forest, request);
    if (merrow) {
      steps.push_back(isInBestToR(*prepared.forest), "is.in.best");
    }
    // The engine's copy of the trees and the walked samples go first, so
    // that the session never holds them beside the forest's doubles.
    prepared.release();
    std::vector<GrownTreeState>().swap(states);
    steps.push_back(forestWithDoubles(a.loaded_forest, fill_threads), "forest");
    result = steps;
  });
  prepared.release();
  return result;
}

}  // namespace quillmoor
