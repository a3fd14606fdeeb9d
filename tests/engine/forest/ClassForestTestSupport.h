// Test helpers of the classification and probability forests: forests with
// their state in reach and a fixed worker count, separable data, hand-made
// forests of single-node trees, and the settings and variants the grown
// forests are checked in.

#ifndef QUILLMOOR_TESTS_CLASS_FOREST_TEST_SUPPORT_H_
#define QUILLMOOR_TESTS_CLASS_FOREST_TEST_SUPPORT_H_

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"
#include "forest/ForestTestSupport.h"
#include "tree/ClassTreeTestSupport.h"

namespace quillmoor {
namespace kinds {

using testing::configure;
using testing::NodeIDs;
using testing::TestForestSettings;

// Predictions of a forest as the kinds store them.
using Predictions = std::vector<std::vector<std::vector<double>>>;

// Forests of the two kinds with their state in reach and a worker count
// independent of the machine.
template <typename Kind>
class TestForest : public Kind {
 public:
  using Kind::computePredictionErrorInternal;
  using Kind::num_threads;
  using Kind::trees;

  void setWorkers(uint32_t workers) {
    num_threads = workers;
    this->setThreadTreeRanges();
  }
};

// A class response "y" coded 1 / 2 that x0 separates with a margin (class 2
// exactly when x0 > 0.5, no x0 within 0.1 of 0.5), a level code "c" in
// 1 .. 4 and further noise columns; the response is the last column.
inline std::unique_ptr<Data> makeSeparableData(uint64_t num_rows, uint64_t num_noise, uint32_t seed = 3) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<double>> columns(3 + num_noise, std::vector<double>(num_rows));
  std::vector<std::string> names = {"x0", "c"};
  for (uint64_t c = 0; c < num_noise; ++c) {
    names.push_back("n" + std::to_string(c));
  }
  names.push_back("y");
  for (uint64_t r = 0; r < num_rows; ++r) {
    const double u = uniform(generator);
    columns[0][r] = u < 0.5 ? 0.8 * u : 0.2 + 0.8 * u;
    columns[1][r] = 1 + std::floor(4 * uniform(generator));
    for (uint64_t c = 0; c < num_noise; ++c) {
      columns[2 + c][r] = uniform(generator);
    }
    columns.back()[r] = columns[0][r] > 0.5 ? 2 : 1;
  }
  return testing::makeData(columns, names);
}

template <typename Kind>
class OpenForest : public TestForest<Kind> {
 public:
  using Kind::class_values;
  using Kind::computePredictionError;
  using Kind::predict;
  using Kind::sample_classIDs;
};

using ClassificationForest = OpenForest<ForestClassification>;

using ProbabilityForest = OpenForest<ForestProbability>;

inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// Single-node trees holding the given values.
struct SingleNodeTrees {
  explicit SingleNodeTrees(const std::vector<double>& values) {
    for (double value : values) {
      child_nodeIDs.push_back({{0}, {0}});
      split_varIDs.push_back({0});
      split_values.push_back({value});
    }
  }
  std::vector<NodeIDs> child_nodeIDs;
  std::vector<std::vector<uint64_t>> split_varIDs;
  std::vector<std::vector<double>> split_values;
  std::vector<bool> is_ordered = {true, true};
};

inline TestForestSettings predictionSettings(uint32_t num_trees, uint32_t seed = 42) {
  TestForestSettings settings;
  settings.prediction_mode = true;
  settings.num_trees = num_trees;
  settings.seed = seed;
  return settings;
}

inline std::unique_ptr<Data> threeRows() {
  return testing::makeData({{0, 1, 2}, {1, 1, 2}}, {"x", "y"});
}

inline TestForestSettings trainingSettings(uint32_t num_trees) {
  TestForestSettings settings;
  settings.num_trees = num_trees;
  return settings;
}

struct Variant {
  std::string name;
  TestForestSettings settings;
};

inline std::vector<Variant> variants() {
  std::vector<Variant> result;
  auto add = [&result](const std::string& name, const std::function<void(TestForestSettings&)>& change) {
    TestForestSettings settings;
    settings.num_trees = 30;
    settings.mtry = 4;
    settings.seed = 11;
    change(settings);
    result.push_back({name, settings});
  };
  add("standard", [](TestForestSettings&) {});
  add("maxstat", [](TestForestSettings& s) { s.split_rule = SPLITRULE_MAXSTAT; });
  add("extratrees", [](TestForestSettings& s) {
    s.split_rule = SPLITRULE_EXTRATREES;
    s.extratrees_num_splits = 5;
  });
  add("low memory", [](TestForestSettings& s) { s.low_memory_splitting = true; });
  add("unordered level code", [](TestForestSettings& s) { s.unordered_variable_names = {"c"}; });
  add("extratrees unordered", [](TestForestSettings& s) {
    s.split_rule = SPLITRULE_EXTRATREES;
    s.unordered_variable_names = {"c"};
  });
  add("per-class fractions", [](TestForestSettings& s) { s.sample_fraction = {0.4, 0.4}; });
  add("per-class fractions without replacement", [](TestForestSettings& s) {
    s.sample_fraction = {0.3, 0.3};
    s.sample_with_replacement = false;
  });
  return result;
}

constexpr uint64_t kRows = 150;

}  // namespace kinds
}  // namespace quillmoor

#endif  // QUILLMOOR_TESTS_CLASS_FOREST_TEST_SUPPORT_H_
