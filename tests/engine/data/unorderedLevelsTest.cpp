/*
 * Exercises checkUnorderedVariables, which returns an empty string for acceptable columns, returns
 * a message for a refused one and throws when a name is not in the data. makeData builds a small
 * two-column table, with the level count of "a" and the values of "b" varied to break one rule at
 * a time. The later checks settle which rule is reported first and what an unknown name raises.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/DataDouble.h"
#include "data/unorderedLevels.h"

namespace quillmoor {
namespace {

// Column "a" holds the levels 1 .. num_levels (repeating), column "b" the
// values given.
std::unique_ptr<DataDouble> makeData(uint64_t num_levels, const std::vector<double>& b_values) {
  // The longer column sets the row count and the shorter one repeats: 3 levels with 64 values give
  // 64 rows.
  const uint64_t num_rows = std::max<uint64_t>(num_levels, b_values.size());
  auto data = std::make_unique<DataDouble>(std::vector<std::string>{"a", "b"}, num_rows, 2);
  bool error = false;
  for (uint64_t row = 0; row < num_rows; ++row) {
    data->set(0, row, static_cast<double>(row % num_levels + 1), error);
    // An empty list means a constant 1, which also avoids a modulo by zero.
    data->set(1, row, b_values.empty() ? 1.0 : b_values[row % b_values.size()], error);
  }
  return data;
}

TEST(UnorderedLevels, AtMost63PositiveWholeLevelsPerNamedVariable) {
  const std::string too_many_a =
      "Too many levels in unordered categorical variable a. Only 63 levels allowed on this system.";
  const std::string not_positive_b = "Not all values in unordered categorical variable b are positive integers.";
  struct Case {
    uint64_t a_levels;
    std::vector<double> b_values;
    std::vector<std::string> names;
    std::string expected;
  };
  const Case cases[] = {
      {63, {}, {"a", "b"}, ""},
      {64, {}, {"a"}, too_many_a},
      {64, {}, {"b", "a"}, too_many_a},
      {3, {1, 0, 2}, {"a", "b"}, not_positive_b},
      {3, {1, 2.5}, {"b"}, not_positive_b},
      {3, {1, NAN}, {"b"}, not_positive_b},
      {3, {1, 2.5}, {}, ""},
  };
  for (const Case& c : cases) {
    auto data = makeData(c.a_levels, c.b_values);
    EXPECT_EQ(checkUnorderedVariables(*data, c.names), c.expected) << c.a_levels << " levels";
  }

  // The level count is checked before the values.
  std::vector<double> many_bad(64);
  // Gives 0.5 to 63.5, 64 distinct values and none whole, so both rules are broken at once.
  for (size_t i = 0; i < many_bad.size(); ++i) {
    many_bad[i] = 0.5 + static_cast<double>(i);
  }
  auto data = makeData(3, many_bad);
  EXPECT_EQ(checkUnorderedVariables(*data, {"b"}),
      "Too many levels in unordered categorical variable b. Only 63 levels allowed on this system.");

  try {
    checkUnorderedVariables(*data, {"a", "z"});
    FAIL() << "unknown name accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Variable z not found.");
  }
}

}  // namespace
}  // namespace quillmoor
