// Time of growing one regression tree, with the random split points drawn
// from the sorted value index and, for comparison, by sorting each node's
// values.
//
// Data: num_rows rows, a numeric response and num_vars continuous variables
// (all values distinct), response = first variable + noise. Tree: 200 random
// tree candidates of depth 3, min_node_size 5, mtry 3, prop_var_root the
// forest's default max(0.1, sqrt(p) / p). Each setting grows `repetitions`
// trees with seeds 1, 2, ... and reports the mean and the fastest time; the
// two draws grow identical trees.
//
// Usage: bench_tree [num_rows] [num_vars] [repetitions]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DataDouble.h"
#include "TreeRegression.h"

namespace {

using quillmoor::TreeRegression;

// A regression tree whose random split points may be drawn by sorting.
class BenchTree : public TreeRegression {
 public:
  void drawSplitPointsBySorting(bool by_sorting) { sort_random_split_values = by_sorting; }
  uint64_t numNodes() const { return split_varIDs.size(); }
};

struct Timing {
  double mean_ms;
  double min_ms;
  uint64_t nodes;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t num_rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const uint64_t num_vars = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
  const uint32_t repetitions = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 5;

  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> unit(0, 1);
  const uint64_t num_cols = num_vars + 1;
  std::vector<double> values(num_rows * num_cols);
  std::vector<std::string> names{"y"};
  for (uint64_t c = 1; c < num_cols; ++c) {
    names.push_back("x" + std::to_string(c));
    for (uint64_t r = 0; r < num_rows; ++r) {
      values[c * num_rows + r] = unit(gen);
    }
  }
  for (uint64_t r = 0; r < num_rows; ++r) {
    values[r] = values[num_rows + r] * 10 + unit(gen);
  }
  quillmoor::DataDouble data(values.data(), names, num_rows, num_cols);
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
  const double p = static_cast<double>(num_vars);
  const double prop_var_root = std::max(0.1, std::sqrt(p) / p);

  auto grow = [&](bool by_sorting, uint32_t num_root_candidates) {
    Timing timing{0, 1e300, 0};
    for (uint32_t seed = 1; seed <= repetitions; ++seed) {
      BenchTree tree;
      tree.init(&data, 3, prop_var_root, 0, num_rows, seed, &no_ids, &no_ids, &no_weights,
          quillmoor::IMPORTANCE_NONE, 5, 5, true, false, quillmoor::SPLITRULE_STANDARD, &no_weights, &no_ids, false,
          &sample_fraction, 0.5, 0.1, false, 1, 0, 3, num_root_candidates, {});
      tree.setIndependentVarIDs(&independent_varIDs);
      tree.drawSplitPointsBySorting(by_sorting);
      auto start = std::chrono::steady_clock::now();
      tree.grow(nullptr);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      timing.mean_ms += ms / repetitions;
      timing.min_ms = std::min(timing.min_ms, ms);
      timing.nodes = tree.numNodes();
    }
    return timing;
  };

  std::cout << "One regression tree on " << num_rows << " x " << num_vars << " (+ response), " << repetitions
            << " trees per setting\n";
  auto report = [](const std::string& label, const Timing& t) {
    std::cout << label << ": mean " << t.mean_ms << " ms, fastest " << t.min_ms << " ms (last tree " << t.nodes
              << " nodes)\n";
  };
  report("split points by sorting node values, 200 candidates", grow(true, 200));
  report("split points from the value index,  200 candidates", grow(false, 200));
  report("full tree only, no random trees                   ", grow(false, 0));
  return 0;
}
