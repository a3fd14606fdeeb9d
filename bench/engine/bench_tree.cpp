// CPU time of growing single trees, split by phase: the bootstrap with the
// random tree roots, and the full tree. Thread CPU time, so that other work
// on a shared machine inflates it less than wall time.
//
// Data: Friedman #1 (x1 .. x10 uniform, y = 10 sin(pi x1 x2) + 20 (x3 -
// 0.5)^2 + 10 x4 + 5 x5 + N(0, 1)), further uniform columns beyond the tenth;
// for classification y becomes 1 or 2 by its median. Settings as the R
// package's defaults with min.node.size 5: mtry floor(sqrt(p)), 200 random
// roots of depth 3, prop.var.root max(0.1, sqrt(p) / p). Trees with seeds 1,
// 2, ...; each tree is grown three times and its fastest time per phase
// kept (interruptions by other work only add time); reports the median over
// the trees per phase, and the full time per tree divided by n log2 n.
//
// Usage: bench_tree [num_rows] [num_vars] [num_trees] [regression|classification]
//                   [num_root_candidates] [scalar|avx2|avx512]
// The last argument caps the vector kernels (default: the CPU's widest).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/cpuFeatures.h"
#include "data/DataDouble.h"
#include "tree/kernels/kernelTable.h"
#include "tree/kinds/TreeClassification.h"
#include "tree/kinds/TreeRegression.h"

namespace {

using quillmoor::Data;
using quillmoor::DataDouble;

double threadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Grows a tree in the two stages of Tree::grow, timing each.
template <typename Kind>
class PhasedTree : public Kind {
 public:
  using Kind::Kind;
  void growTimed(double& root_seconds, double& full_seconds) {
    const double start = threadSeconds();
    this->growFirstStage(nullptr);
    const double middle = threadSeconds();
    this->growSecondStage();
    const double end = threadSeconds();
    root_seconds = middle - start;
    full_seconds = end - middle;
  }
  uint64_t numNodes() const { return this->split_varIDs.size(); }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t num_rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const uint64_t num_vars = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
  const uint32_t num_trees = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 10;
  const std::string kind = argc > 4 ? argv[4] : "regression";
  const uint32_t num_root_candidates = argc > 5 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 200;
  const bool classes = kind == "classification";
  if (argc > 6) {
    const std::string level = argv[6];
    quillmoor::capKernelsForTesting(level == "scalar" ? quillmoor::SimdLevel::SCALAR
                                    : level == "avx2" ? quillmoor::SimdLevel::AVX2
                                                      : quillmoor::SimdLevel::AVX512,
        true);
  }

  // Column 0 is the response, columns 1 .. num_vars the predictors.
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> noise(0, 1);
  const uint64_t num_cols = num_vars + 1;
  std::vector<double> values(num_rows * num_cols);
  std::vector<std::string> names{"y"};
  for (uint64_t c = 1; c < num_cols; ++c) {
    names.push_back("x" + std::to_string(c));
    for (uint64_t r = 0; r < num_rows; ++r) {
      values[c * num_rows + r] = unit(gen);
    }
  }
  auto x = [&](uint64_t c, uint64_t r) { return c <= num_vars ? values[c * num_rows + r] : 0.0; };
  const double pi = std::acos(-1.0);
  for (uint64_t r = 0; r < num_rows; ++r) {
    values[r] = 10 * std::sin(pi * x(1, r) * x(2, r)) + 20 * (x(3, r) - 0.5) * (x(3, r) - 0.5) + 10 * x(4, r) +
                5 * x(5, r) + noise(gen);
  }
  std::vector<double> class_values{1, 2};
  std::vector<uint32_t> sample_classIDs;
  if (classes) {
    std::vector<double> sorted(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(num_rows));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(num_rows / 2), sorted.end());
    const double cut = sorted[num_rows / 2];
    for (uint64_t r = 0; r < num_rows; ++r) {
      values[r] = values[r] > cut ? 2 : 1;
      sample_classIDs.push_back(values[r] > cut ? 1 : 0);
    }
  }
  DataDouble data(values.data(), names, num_rows, num_cols);
  data.getNoSplitColumns().push_back(0);
  data.getIsOrderedVariable().assign(num_cols, true);
  data.sort();

  std::vector<uint64_t> independent_varIDs;
  for (uint64_t c = 1; c < num_cols; ++c) {
    independent_varIDs.push_back(c);
  }
  const std::vector<uint64_t> no_ids;
  const std::vector<double> no_weights;
  const std::vector<double> sample_fraction{1.0};
  const std::vector<std::vector<uint64_t>> no_class_samples;
  const std::vector<double> class_weights{1, 1};
  const double p = static_cast<double>(num_vars);
  quillmoor::TreeSettings settings;
  settings.mtry = static_cast<uint32_t>(std::max(1.0, std::floor(std::sqrt(p))));
  settings.prop_var_root = std::max(0.1, std::sqrt(p) / p);
  settings.min_node_size = 5;
  settings.min_node_size_root = 5;
  settings.num_root_candidates = num_root_candidates;

  std::vector<double> root_ms;
  std::vector<double> full_ms;
  uint64_t nodes = 0;
  auto grow_one = [&](auto& tree, uint32_t seed) {
    const quillmoor::TreeLists lists{&no_ids, &no_ids, &no_weights, &no_weights, &no_ids, &sample_fraction, &no_ids};
    tree.init(&data, settings, 0, num_rows, seed, lists);
    tree.setIndependentVarIDs(&independent_varIDs);
    double root_seconds = 0;
    double full_seconds = 0;
    tree.growTimed(root_seconds, full_seconds);
    return std::make_pair(root_seconds, full_seconds);
  };
  for (uint32_t seed = 1; seed <= num_trees; ++seed) {
    double root_seconds = 1e300;
    double full_seconds = 1e300;
    for (int repetition = 0; repetition < 3; ++repetition) {
      std::pair<double, double> seconds;
      if (classes) {
        PhasedTree<quillmoor::TreeClassification> tree(&class_values, &sample_classIDs, &no_class_samples,
            &class_weights);
        seconds = grow_one(tree, seed);
        nodes += repetition == 0 ? tree.numNodes() : 0;
      } else {
        PhasedTree<quillmoor::TreeRegression> tree;
        seconds = grow_one(tree, seed);
        nodes += repetition == 0 ? tree.numNodes() : 0;
      }
      root_seconds = std::min(root_seconds, seconds.first);
      full_seconds = std::min(full_seconds, seconds.second);
    }
    root_ms.push_back(1000 * root_seconds);
    full_ms.push_back(1000 * full_seconds);
  }

  std::vector<double> total_ms(root_ms.size());
  for (size_t i = 0; i < total_ms.size(); ++i) {
    total_ms[i] = root_ms[i] + full_ms[i];
  }
  const double n = static_cast<double>(num_rows);
  const double per_n_log_n = median(total_ms) * 1e6 / (n * std::log2(n));
  std::cout << std::fixed << std::setprecision(3) << kind << " trees on " << num_rows << " x " << num_vars << ", "
            << num_trees << " trees, kernels " << static_cast<uint32_t>(quillmoor::cpuFeatures().simd) << ", mtry "
            << settings.mtry << ", " << num_root_candidates << " root candidates ("
            << static_cast<double>(nodes) / num_trees << " nodes per tree)\n"
            << "  median CPU ms per tree: bootstrap + roots " << median(root_ms) << ", full tree " << median(full_ms)
            << ", total " << median(total_ms) << "\n"
            << "  total per n log2 n: " << per_n_log_n << " ns\n";
  return 0;
}
