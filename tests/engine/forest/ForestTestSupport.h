#ifndef QUILLMOOR_TESTS_FOREST_TEST_SUPPORT_H_
#define QUILLMOOR_TESTS_FOREST_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Host.h"
#include "common/UserInterrupt.h"
#include "data/DataDouble.h"
#include "forest/ForestRegression.h"
#include "tree/kinds/TreeRegression.h"

namespace quillmoor {
namespace testing {

// Column-major matrix with named columns.
inline std::unique_ptr<Data> makeData(const std::vector<std::vector<double>>& columns,
    const std::vector<std::string>& names) {
  uint64_t num_rows = columns.empty() ? 0 : columns[0].size();
  std::vector<double> values;
  for (const auto& column : columns) {
    values.insert(values.end(), column.begin(), column.end());
  }
  return std::make_unique<DataDouble>(values.data(), names, num_rows, columns.size());
}

// num_rows x num_cols data: columns x0 .. x{num_cols-2} uniform, and y, a
// noisy function of the first two, as the last column.
inline std::unique_ptr<Data> makeRegressionData(uint64_t num_rows, uint64_t num_cols, uint32_t seed = 1) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<double>> columns(num_cols, std::vector<double>(num_rows));
  std::vector<std::string> names;
  for (uint64_t c = 0; c + 1 < num_cols; ++c) {
    names.push_back("x" + std::to_string(c));
    for (auto& value : columns[c]) {
      value = uniform(generator);
    }
  }
  names.push_back("y");
  for (uint64_t r = 0; r < num_rows; ++r) {
    double x0 = columns[0][r];
    double x1 = num_cols > 2 ? columns[1][r] : 0.0;
    columns[num_cols - 1][r] = 3 * x0 + (x1 > 0.5 ? 2.0 : 0.0) + 0.1 * uniform(generator);
  }
  return makeData(columns, names);
}

// The engine's settings with the values the tests use unless they say
// otherwise: few trees and root candidates, one thread, a fixed seed, the
// response "y"; and the stream initR writes to.
struct TestForestSettings : ForestSettings {
  std::ostream* log_stream = nullptr;

  TestForestSettings() {
    dependent_variable_name = "y";
    num_trees = 10;
    seed = 42;
    num_threads = 1;
    min_node_size_root = 1;
    num_root_candidates = 20;
  }
};

inline void configure(Forest& forest, std::unique_ptr<Data> data, const TestForestSettings& s) {
  forest.configure(std::move(data), s, s.log_stream);
}

// A regression forest whose internals the tests can reach.
class TestForestRegression : public ForestRegression {
 public:
  using Forest::computePredictionError;
  using Forest::interrupted;
  using Forest::num_threads;
  using Forest::num_trees;
  using Forest::progress_signal;
  using Forest::setThreadTreeRanges;
  using Forest::trees;

  // Layout of the workers regardless of the machine's core count, which
  // caps the requested number in initR.
  void setWorkers(uint32_t workers) { num_threads = workers; }
};

// Host whose interrupt check always reports an interrupt; counts the checks.
class InterruptingHost : public Host {
 public:
  std::ostream& console() override { return out; }
  std::ostream& errorConsole() override { return out; }
  bool interruptRequested() override {
    ++num_checks;
    return true;
  }
  std::ostringstream out;
  std::atomic<uint64_t> num_checks{0};
};

// Blocks a worker until `flag` is set (at most 20 s), waking the calling
// thread every 10 ms as a spurious wake-up would, so that it checks for an
// interrupt even when no unit of work has finished since it began to wait.
inline void waitUntilSet(const std::atomic<bool>& flag, std::condition_variable& signal) {
  for (int i = 0; i < 2000 && !flag; ++i) {
    signal.notify_one();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A forest whose tree 0 is an ordinary regression tree and whose other trees
// are `GatedTreeKind`, built with the forest's interrupted flag and progress
// signal so that they can wait until an interrupt has been seen.
template <typename GatedTreeKind, typename BaseForest>
class GatedForest : public BaseForest {
 protected:
  void growInternal() override {
    for (uint64_t i = 0; i < this->num_trees; ++i) {
      std::unique_ptr<Tree> tree;
      if (i == 0) {
        tree = std::make_unique<TreeRegression>();
      } else {
        tree = std::make_unique<GatedTreeKind>(this->interrupted, this->progress_signal);
      }
      tree->setIndependentVarIDs(&this->independent_varIDs);
      this->trees.push_back(std::move(tree));
    }
  }
};

// Installs a host for the lifetime of the object.
class ScopedHost {
 public:
  explicit ScopedHost(Host* installed) { setHost(installed); }
  ~ScopedHost() { setHost(nullptr); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;
};

// Node arrays of one tree: left and right child IDs.
using NodeIDs = std::vector<std::vector<uint64_t>>;

// Three hand-made trees over column x (column 0):
//   tree 0: x <= 1.5 ? 1 : 4        (terminal nodes 1 and 2)
//   tree 1: always 2                (single node 0)
//   tree 2: x <= 0.5 ? 6 : (x <= 2.5 ? 0 : 10)   (terminal nodes 1, 3, 4)
struct HandForest {
  std::vector<NodeIDs> child_nodeIDs = {
      {{1, 0, 0}, {2, 0, 0}},
      {{0}, {0}},
      {{1, 0, 3, 0, 0}, {2, 0, 4, 0, 0}},
  };
  std::vector<std::vector<uint64_t>> split_varIDs = {{0, 0, 0}, {0}, {0, 0, 0, 0, 0}};
  std::vector<std::vector<double>> split_values = {{1.5, 1.0, 4.0}, {2.0}, {0.5, 6.0, 2.5, 0.0, 10.0}};
  std::vector<bool> is_ordered = {true, true};
};

// x = 0, 1, 2, 3 and the response y.
inline std::unique_ptr<Data> handForestData() {
  return makeData({{0, 1, 2, 3}, {1, 2, 3, 7}}, {"x", "y"});
}

// The prop.best.splits warning, as the host's console shows it.
const char* const kWarning =
    "Warning: The specified prop.best.splits value would have resulted in fewer than 5 best splits being used for "
    "some variables in the variable importance. For these, 5 best splits were used. Consider increasing the number "
    "of trees or the value of prop.best.splits.\n";

// A host that keeps what is written to its console.
class CapturingHost : public Host {
 public:
  std::ostream& console() override { return out; }
  std::ostream& errorConsole() override { return err; }
  bool interruptRequested() override { return false; }
  std::ostringstream out;
  std::ostringstream err;
};

// Runs `request` and expects it to end with a user interrupt: the message,
// and the type of its own by which the driver tells it from a failure.
inline void expectUserInterrupt(const std::function<void()>& request, uint32_t workers) {
  try {
    request();
    ADD_FAILURE() << "no interrupt with " << workers << " workers";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "User interrupt.");
    EXPECT_NE(dynamic_cast<const UserInterrupt*>(&error), nullptr) << "an interrupt travels as its own type";
  }
}

}  // namespace testing
}  // namespace quillmoor

#endif  // QUILLMOOR_TESTS_FOREST_TEST_SUPPORT_H_
