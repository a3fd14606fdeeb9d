/*
 * Implements the parts of the data matrix that do not depend on how plain cells are stored; cells
 * are read through the virtual get of the storage variant. Sorting turns each plain column into a
 * list of distinct values plus, for every row, a position in that list, and
 * countUniqueValuesAtMost searches these lists afterwards. Genotype columns need no such index,
 * since their values are the levels 0, 1 and 2. Ordering those levels needs the response column
 * and, for shadow columns, row permutations that are already filled in.
 */
#include "data/Data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "utility/statistics.h"
#include "utility/text.h"

namespace quillmoor {

namespace {

// Sorts `values` ascending and removes repeats. NaN values, which have no
// place in an ascending order, are gathered into one entry at the end, so
// the sort never sees them.
void sortDistinct(std::vector<double>& values) {
  auto nan_begin = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
  bool has_nan = nan_begin != values.end();
  std::sort(values.begin(), nan_begin);
  auto last = std::unique(values.begin(), nan_begin);
  // The entry fits because a NaN was found: last is no further than nan_begin, which then lies
  // before the end. {2, NaN, 1, 2} becomes {1, 2, NaN}.
  if (has_nan) {
    *last = std::numeric_limits<double>::quiet_NaN();
    ++last;
  }
  values.erase(last, values.end());
}
}  // namespace

// Searches from the front, so the first of several equal names wins.
uint64_t Data::getVariableID(const std::string& variable_name) const {
  for (uint64_t i = 0; i < variable_names.size(); ++i) {
    if (variable_names[i] == variable_name) {
      return i;
    }
  }
  throw std::runtime_error("Variable " + variable_name + " not found.");
}

// The row count must be set before this call. Padding it to a multiple of 4 starts every genotype
// column on a byte boundary: 10 rows take 12 places, or 3 bytes, per column.
void Data::addSnpData(const unsigned char* bytes, uint64_t num_snp_cols) {
  num_cols = num_plain_cols + num_snp_cols;
  num_rows_padded = roundToNextMultiple(num_rows, 4);
  snp_bytes = bytes;
}

void Data::getAllValues(std::vector<double>& all_values, const std::vector<uint64_t>& sampleIDs, uint64_t col,
    uint64_t start, uint64_t end) const {
  collectAllValues(all_values, sampleIDs.data(), col, start, end);
}

void Data::getAllValues(std::vector<double>& all_values, const uint32_t* rows, uint64_t col, uint64_t start,
    uint64_t end) const {
  collectAllValues(all_values, rows, col, start, end);
}

// Plain values are added to what all_values already holds and the whole is then made distinct, so
// calls can accumulate. A shadow column is classed by the column it copies.
template <typename Row>
void Data::collectAllValues(std::vector<double>& all_values, const Row* rows, uint64_t col, uint64_t start,
    uint64_t end) const {
  if (mapColumnIndex(col) < num_plain_cols) {
    all_values.reserve(all_values.size() + (end - start));
    for (uint64_t pos = start; pos < end; ++pos) {
      all_values.push_back(get(rows[pos], col));
    }
    sortDistinct(all_values);
  } else {
    // Replaces the contents with all three levels, whether or not they occur in the given rows.
    all_values = {0.0, 1.0, 2.0};
  }
}

// Appends one value per position in the order of sampleIDs, keeping repeats and NaN.
void Data::getRawValues(std::vector<double>& raw_values, const std::vector<uint64_t>& sampleIDs, uint64_t col,
    uint64_t start, uint64_t end) const {
  raw_values.reserve(raw_values.size() + (end - start));
  for (uint64_t pos = start; pos < end; ++pos) {
    raw_values.push_back(get(sampleIDs[pos], col));
  }
}

void Data::getMinMaxValues(double& min, double& max, const std::vector<uint64_t>& sampleIDs, uint64_t col,
    uint64_t start, uint64_t end) const {
  findMinMaxValues(min, max, sampleIDs.data(), col, start, end);
}

void Data::getMinMaxValues(double& min, double& max, const uint32_t* rows, uint64_t col, uint64_t start,
    uint64_t end) const {
  findMinMaxValues(min, max, rows, col, start, end);
}

template <typename Row>
void Data::findMinMaxValues(double& min, double& max, const Row* rows, uint64_t col, uint64_t start,
    uint64_t end) const {
  // An empty range leaves min and max as the caller set them.
  if (start < end) {
    min = get(rows[start], col);
    max = min;
  }
  for (uint64_t pos = start; pos < end; ++pos) {
    double value = get(rows[pos], col);
    if (value < min) {
      min = value;
    }
    if (value > max) {
      max = value;
    }
  }
}

void Data::sort() {
  // Exactly 2^32 rows still fit, as the highest possible position is then 2^32 - 1.
  if (num_rows > (uint64_t(1) << 32)) {
    throw std::runtime_error("Too many rows to index their values: at most 4294967296.");
  }
  value_index.resize(num_plain_cols * num_rows);
  // Lists are appended below, so unique_values must be empty on entry for its entries to match the
  // column numbers.
  unique_values.reserve(unique_values.size() + num_plain_cols);

  // Buffers reused for every column: its values with their rows, sorted by
  // value, the rows holding NaN (one distinct value at the end, as
  // sortDistinct has it) and the distinct values. Walking the sorted pairs
  // gives every row its position without a search.
  std::vector<std::pair<double, uint64_t>> sorted;
  sorted.reserve(num_rows);
  std::vector<uint64_t> nan_rows;
  std::vector<double> distinct;

  for (uint64_t col = 0; col < num_plain_cols; ++col) {
    sorted.clear();
    nan_rows.clear();
    for (uint64_t row = 0; row < num_rows; ++row) {
      const double value = get(row, col);
      if (std::isnan(value)) {
        nan_rows.push_back(row);
      } else {
        sorted.emplace_back(value, row);
      }
    }
    // Ties may end up in any row order, since equal values receive the same position.
    std::sort(sorted.begin(), sorted.end(),
        [](const std::pair<double, uint64_t>& a, const std::pair<double, uint64_t>& b) { return a.first < b.first; });

    uint32_t* index = value_index.data() + col * num_rows;
    distinct.clear();
    for (const auto& entry : sorted) {
      // Equal values are adjacent after sorting, so comparing with the last distinct value is
      // enough. A column 3, 1, 3, NaN gives the distinct values 1, 3, NaN and the positions 1, 0,
      // 1, 2.
      if (distinct.empty() || !(entry.first == distinct.back())) {
        distinct.push_back(entry.first);
      }
      index[entry.second] = static_cast<uint32_t>(distinct.size() - 1);
    }
    if (!nan_rows.empty()) {
      distinct.push_back(std::numeric_limits<double>::quiet_NaN());
      for (uint64_t row : nan_rows) {
        index[row] = static_cast<uint32_t>(distinct.size() - 1);
      }
    }

    // Copied, not moved, so that distinct keeps its capacity for the next column.
    unique_values.emplace_back(distinct.begin(), distinct.end());
    if (distinct.size() > max_unique_count) {
      max_unique_count = distinct.size();
    }
  }
}

uint64_t Data::countUniqueValuesAtMost(uint64_t col, double split_value) const {
  const std::vector<double>& values = unique_values[col];
  if (std::isnan(split_value)) {
    return 0;
  }
  // A trailing NaN must stay out of the search, because it compares false with everything and
  // would be counted for a large split value. With {1, 3, 5, NaN}, a split value of 3 gives 2 and
  // 9 gives 3.
  auto end = values.end();
  if (!values.empty() && std::isnan(values.back())) {
    --end;
  }
  return static_cast<uint64_t>(std::upper_bound(values.begin(), end, split_value) - values.begin());
}

void Data::orderSnpLevels(const std::string& dependent_variable_name, bool with_shadow_columns) {
  if (snp_bytes == nullptr) {
    return;
  }
  uint64_t dependent_varID = getVariableID(dependent_variable_name);
  uint64_t num_snp_cols = num_cols - num_plain_cols;
  // Real genotype columns come first and their shadows follow in the same order; getSnp computes
  // its index from this layout.
  uint64_t num_orders = with_shadow_columns ? 2 * num_snp_cols : num_snp_cols;

  snp_order.resize(num_orders, std::vector<uint64_t>(3, 0));

  for (uint64_t i = 0; i < num_orders; ++i) {
    bool shadow = i >= num_snp_cols;
    uint64_t snp_col = shadow ? i - num_snp_cols : i;
    double sums[3] = {0, 0, 0};
    double counts[3] = {0, 0, 0};
    for (uint64_t row = 0; row < num_rows; ++row) {
      // Reads the raw code, because get would apply a level order already in force. A shadow
      // column takes its genotype from the permuted row but the response from the row itself, just
      // as the shadow is paired with the response elsewhere.
      uint64_t genotype = getRawGenotype(shadow ? permuted_rows[row] : row, snp_col);
      sums[genotype] += get(row, dependent_varID);
      ++counts[genotype];
    }
    std::vector<double> means = {sums[0] / counts[0], sums[1] / counts[1], sums[2] / counts[2]};
    snp_order[i] = order(means, false);
  }
  // Set last, since from here on getSnp translates every genotype through snp_order.
  snp_levels_ordered = true;
}

}  // namespace quillmoor
