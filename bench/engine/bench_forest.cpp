// Wall time of a regression (or classification) forest: growing with the
// out-of-bag error, and prediction from the reloaded trees.
//
// Data: num_rows x num_cols doubles, the last column y = 3 x0 + 2 [x1 > 0.5]
// + x2 * x3 + noise, the others uniform on [0, 1). Settings as the R side's
// defaults: mtry and min.node.size derived, 200 root candidates of depth 3,
// bootstrap with replacement, seed fixed.
//
// Usage: bench_forest [num_trees] [num_rows] [num_cols] [num_threads] [num_root_candidates]
//                     [num_prediction_rows] [regression|classification] [prediction_runs]
// The prediction rows are new rows of the same kind (default: the training
// rows). The classification response is 1 or 2, the regression response
// above or below its median.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/resource.h>

#include "data/DataDouble.h"
#include "forest/ForestClassification.h"
#include "forest/ForestRegression.h"

namespace {

using quillmoor::Data;
using quillmoor::DataDouble;
using quillmoor::ForestClassification;
using quillmoor::ForestRegression;

std::unique_ptr<Data> makeData(uint64_t num_rows, uint64_t num_cols, uint64_t seed, bool classes) {
  std::vector<std::string> names;
  for (uint64_t c = 0; c + 1 < num_cols; ++c) {
    names.push_back("x" + std::to_string(c));
  }
  names.push_back("y");
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> values(num_rows * num_cols);
  for (uint64_t c = 0; c + 1 < num_cols; ++c) {
    for (uint64_t r = 0; r < num_rows; ++r) {
      values[c * num_rows + r] = uniform(random);
    }
  }
  auto x = [&](uint64_t c, uint64_t r) { return c + 1 < num_cols ? values[c * num_rows + r] : 0.0; };
  for (uint64_t r = 0; r < num_rows; ++r) {
    const double y = 3 * x(0, r) + (x(1, r) > 0.5 ? 2.0 : 0.0) + x(2, r) * x(3, r) + 0.2 * uniform(random);
    values[(num_cols - 1) * num_rows + r] = classes ? (y > 2.75 ? 2.0 : 1.0) : y;
  }
  return std::make_unique<DataDouble>(values.data(), names, num_rows, num_cols);
}

void configure(quillmoor::Forest& forest, std::unique_ptr<Data> data, uint32_t num_trees, uint32_t num_threads,
    uint32_t num_root_candidates, bool prediction_mode) {
  quillmoor::ForestSettings settings;
  settings.dependent_variable_name = "y";
  settings.num_trees = num_trees;
  settings.seed = 42;
  settings.num_threads = num_threads;
  settings.min_node_size_root = 1;
  settings.num_root_candidates = num_root_candidates;
  settings.prediction_mode = prediction_mode;
  forest.configure(std::move(data), settings, nullptr);
}

// Peak resident memory of the process so far, in MiB.
double peakMemoryMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double cpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void load(ForestRegression& loaded, const ForestRegression& grown, uint64_t num_trees) {
  loaded.loadForest(grown.getDependentVarID(), num_trees, grown.getChildNodeIDs(), grown.getSplitVarIDs(),
      grown.getSplitValues(), grown.getIsOrderedVariable());
}

void load(ForestClassification& loaded, const ForestClassification& grown, uint64_t num_trees) {
  loaded.loadForest(grown.getDependentVarID(), num_trees, grown.getChildNodeIDs(), grown.getSplitVarIDs(),
      grown.getSplitValues(), grown.getClassValues(), grown.getIsOrderedVariable());
}

template <typename Kind>
void run(const char* kind, uint32_t num_trees, uint64_t num_rows, uint64_t num_cols, uint32_t num_threads,
    uint32_t num_root_candidates, uint64_t num_prediction_rows, uint32_t prediction_runs) {
  const bool classes = std::is_same<Kind, ForestClassification>::value;
  auto start = std::chrono::steady_clock::now();
  Kind grown;
  configure(grown, makeData(num_rows, num_cols, 7, classes), num_trees, num_threads, num_root_candidates, false);
  const double configure_seconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  grown.run(true);
  const double train_seconds = secondsSince(start);
  const double train_peak_mib = peakMemoryMiB();

  Kind loaded;
  configure(loaded, makeData(num_prediction_rows, num_cols, num_prediction_rows == num_rows ? 7 : 8, classes),
      num_trees, num_threads, num_root_candidates, true);
  load(loaded, grown, num_trees);
  // The fastest of the prediction runs, by wall time and by the process's
  // CPU time (on a shared machine the CPU time of one thread is the steadier
  // figure).
  double predict_seconds = 0;
  double predict_cpu_seconds = 0;
  for (uint32_t run = 0; run < prediction_runs; ++run) {
    start = std::chrono::steady_clock::now();
    const double cpu_start = cpuSeconds();
    loaded.run(false);
    const double wall = secondsSince(start);
    const double cpu = cpuSeconds() - cpu_start;
    predict_seconds = run == 0 ? wall : std::min(predict_seconds, wall);
    predict_cpu_seconds = run == 0 ? cpu : std::min(predict_cpu_seconds, cpu);
  }

  uint64_t num_nodes = 0;
  for (const auto& split_varIDs : grown.getSplitVarIDs()) {
    num_nodes += split_varIDs.size();
  }

  std::cout << kind << " forest: " << num_trees << " trees, " << num_rows << " x " << num_cols << " data, "
            << grown.getNumThreads() << " threads, mtry " << grown.getMtry() << ", min.node.size "
            << grown.getMinNodeSize() << ", " << num_root_candidates << " root candidates\n"
            << "  configure (incl. sort):   " << configure_seconds << " s\n"
            << "  grow + out-of-bag error:  " << train_seconds << " s (error " << grown.getPredictionError() << ")\n"
            << "  peak memory after growth: " << train_peak_mib << " MiB\n"
            << "  predict " << num_prediction_rows << " rows:" << std::string(num_prediction_rows < 100000 ? 6 : 5, ' ')
            << predict_seconds << " s (CPU " << predict_cpu_seconds << " s; fastest of " << prediction_runs << ")\n"
            << "  mean nodes per tree:      " << static_cast<double>(num_nodes) / num_trees << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const auto num_trees = static_cast<uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500);
  const uint64_t num_rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000;
  const uint64_t num_cols = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10;
  const auto num_threads = static_cast<uint32_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 2);
  const auto num_root_candidates = static_cast<uint32_t>(argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 200);
  const uint64_t num_prediction_rows = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : num_rows;
  const std::string kind = argc > 7 ? argv[7] : "regression";
  const auto prediction_runs = static_cast<uint32_t>(argc > 8 ? std::max(1ul, std::strtoul(argv[8], nullptr, 10)) : 1);
  if (kind == "classification") {
    run<ForestClassification>("classification", num_trees, num_rows, num_cols, num_threads, num_root_candidates,
        num_prediction_rows, prediction_runs);
  } else {
    run<ForestRegression>("regression", num_trees, num_rows, num_cols, num_threads, num_root_candidates,
        num_prediction_rows, prediction_runs);
  }
  return 0;
}
