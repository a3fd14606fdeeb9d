#include "tree/roots/RandomTreeCodes.h"

#include <algorithm>
#include <cmath>

#include "tree/kernels/bitKernels.h"

namespace quillmoor {

namespace {

// A node sorts its codes instead of marking them when the words of the mark
// set outnumber its samples this many times.
constexpr uint64_t kSortFactor = 16;

// A node marks its codes without tracking their span when it has this many
// times more samples than the mark set has words.
constexpr uint64_t kDenseFactor = 8;

// Ascending distinct values; NaN values, which have no place in an ascending
// order, become one entry at the end.
void sortDistinct(std::vector<double>& values) {
  auto nan_begin = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
  const bool has_nan = nan_begin != values.end();
  std::sort(values.begin(), nan_begin);
  auto last = std::unique(values.begin(), nan_begin);
  if (has_nan) {
    *last = std::nan("");
    ++last;
  }
  values.erase(last, values.end());
}

uint64_t positionInDistinct(const std::vector<double>& distinct, double value) {
  if (std::isnan(value)) {
    return distinct.size() - 1;
  }
  auto end = distinct.end();
  if (!distinct.empty() && std::isnan(distinct.back())) {
    --end;
  }
  return static_cast<uint64_t>(std::lower_bound(distinct.begin(), end, value) - distinct.begin());
}

}  // namespace

bool RandomTreeCodes::build(const Data& data, const std::vector<uint32_t>& sampleIDs,
    const std::vector<uint64_t>& root_varIDs, bool use_value_index) {
  this->data = &data;
  varIDs = root_varIDs;
  const uint64_t num_vars = varIDs.size();
  ordered.assign(num_vars, 0);
  num_codes.assign(num_vars, 0);
  codes.assign(num_vars, nullptr);
  local_codes.assign(num_vars, std::vector<uint32_t>());
  local_values.assign(num_vars, std::vector<double>());
  whole_sample_codes.assign(num_vars, std::vector<uint64_t>());
  whole_sample_known.assign(num_vars, 0);
  whole_sample_size = sampleIDs.size();

  // Codes of 32 bits reach any data with fewer rows than that.
  if (data.getNumRows() > (uint64_t(1) << 32) || sampleIDs.size() > (uint64_t(1) << 32)) {
    return false;
  }
  uint64_t max_codes = 0;
  for (uint64_t k = 0; k < num_vars; ++k) {
    const uint64_t varID = varIDs[k];
    ordered[k] = data.isOrderedColumn(varID) ? 1 : 0;
    if (!ordered[k]) {
      buildLevelCodes(k, sampleIDs);
    } else if (!use_value_index) {
      buildLocalRanks(k, sampleIDs);
    } else {
      buildIndexCodes(k, sampleIDs);
    }
    max_codes = std::max(max_codes, num_codes[k]);
  }
  marks.resize(max_codes);
  sorted_codes.clear();
  count_kind = CountKind::MARKS;
  order_rows.clear();
  order_keys.clear();
  short_order_keys.clear();
  order_key_table.assign(num_vars * num_vars <= kMaxKeyTablePairs ? num_vars * num_vars : 0, nullptr);
  order_continues.clear();
  aligned = false;
  aligned_codes.clear();
  short_aligned = false;
  short_codes.clear();
  coarse.assign(num_vars, 0);
  short_of_codes.assign(num_vars, std::vector<uint16_t>());
  counted_short = false;
  counted_gathered = false;
  return true;
}

void RandomTreeCodes::alignCodes(const std::vector<uint32_t>& sampleIDs, bool allow_short) {
  const uint64_t size = sampleIDs.size();
  const uint64_t num_vars = varIDs.size();
  // The distinct codes are collected through the rows, before the codes are
  // laid out.
  for (uint64_t k = 0; k < num_vars && allow_short; ++k) {
    if (ordered[k]) {
      wholeSampleCodes(k, sampleIDs.data());
    }
  }
  aligned = true;
  if (!allow_short) {
    aligned_codes.resize(num_vars * size);
    for (uint64_t k = 0; k < num_vars; ++k) {
      const uint32_t* column = codes[k];
      uint32_t* position_codes = aligned_codes.data() + k * size;
      for (uint64_t pos = 0; pos < size; ++pos) {
        position_codes[pos] = column[sampleIDs[pos]];
      }
    }
    return;
  }
  short_aligned = true;
  short_codes.resize(num_vars * size);
  std::vector<uint32_t> samples_per_code;
  for (uint64_t k = 0; k < num_vars; ++k) {
    const uint32_t* column = codes[k];
    uint16_t* position_codes = short_codes.data() + k * size;
    if (!ordered[k]) {
      // Level codes are at most 64.
      for (uint64_t pos = 0; pos < size; ++pos) {
        position_codes[pos] = static_cast<uint16_t>(column[sampleIDs[pos]]);
      }
      continue;
    }
    const std::vector<uint64_t>& distinct = whole_sample_codes[k];
    std::vector<uint16_t>& short_of_code = short_of_codes[k];
    short_of_code.assign(num_codes[k], 0);
    if (distinct.size() <= max_short_codes) {
      for (uint64_t r = 0; r < distinct.size(); ++r) {
        short_of_code[distinct[r]] = static_cast<uint16_t>(r);
      }
    } else {
      // A code's bucket is the share of the sample below it, scaled to the
      // short codes: never falling with the code, below max_short_codes
      // (fewer samples lie below than the sample holds), and about
      // size / max_short_codes samples to a bucket besides ties.
      coarse[k] = 1;
      samples_per_code.assign(num_codes[k], 0);
      for (uint64_t pos = 0; pos < size; ++pos) {
        ++samples_per_code[column[sampleIDs[pos]]];
      }
      uint64_t below = 0;
      for (uint64_t code : distinct) {
        short_of_code[code] = static_cast<uint16_t>(below * max_short_codes / size);
        below += samples_per_code[code];
      }
    }
    for (uint64_t pos = 0; pos < size; ++pos) {
      position_codes[pos] = short_of_code[column[sampleIDs[pos]]];
    }
  }
}

ShortCodeLimit RandomTreeCodes::shortLimit(uint64_t k, uint64_t limit, const uint32_t* rows) const {
  // The limit is one of the sample's codes (the lower of two neighbours in a
  // node): its rank splits the ranks as it splits the codes. Its bucket
  // holds higher codes too unless it is the bucket's last.
  const std::vector<uint16_t>& short_of_code = short_of_codes[k];
  const uint16_t short_limit = short_of_code[limit];
  if (!coarse[k]) {
    return ShortCodeLimit{short_limit, nullptr, nullptr, 0};
  }
  const std::vector<uint64_t>& distinct = whole_sample_codes[k];
  const auto next = std::upper_bound(distinct.begin(), distinct.end(), limit);
  const bool refine = next != distinct.end() && short_of_code[*next] == short_limit;
  return ShortCodeLimit{short_limit, refine ? codes[k] : nullptr, rows, static_cast<uint32_t>(limit)};
}

void RandomTreeCodes::release() {
  varIDs = std::vector<uint64_t>();
  ordered = std::vector<unsigned char>();
  num_codes = std::vector<uint64_t>();
  codes = std::vector<const uint32_t*>();
  local_codes = std::vector<std::vector<uint32_t>>();
  constant_codes = std::vector<uint32_t>();
  local_values = std::vector<std::vector<double>>();
  whole_sample_codes = std::vector<std::vector<uint64_t>>();
  whole_sample_known = std::vector<unsigned char>();
  marks.release();
  sorted_codes = std::vector<uint64_t>();
  count_kind = CountKind::MARKS;
  node_codes = std::vector<uint32_t>();
  order_rows = std::vector<std::vector<uint32_t>>();
  order_keys = std::unordered_map<uint64_t, std::vector<uint32_t>>();
  order_key_table = std::vector<const uint32_t*>();
  order_continues = std::vector<std::vector<uint64_t>>();
  member_words = std::vector<uint64_t>();
  range_continues = std::vector<uint64_t>();
  aligned = false;
  aligned_codes = std::vector<uint32_t>();
  short_aligned = false;
  short_codes = std::vector<uint16_t>();
  coarse = std::vector<unsigned char>();
  short_of_codes = std::vector<std::vector<uint16_t>>();
  short_order_keys = std::unordered_map<uint64_t, std::vector<uint16_t>>();
  counted_short = false;
  counted_gathered = false;
}

void RandomTreeCodes::buildLevelCodes(uint64_t k, const std::vector<uint32_t>& sampleIDs) {
  std::vector<uint32_t>& column = local_codes[k];
  column.assign(data->getNumRows(), 0);
  const uint64_t varID = varIDs[k];
  for (uint64_t row : sampleIDs) {
    column[row] = static_cast<uint32_t>(levelCode(data->get(row, varID)));
  }
  codes[k] = column.data();
  num_codes[k] = 65;
}

void RandomTreeCodes::buildIndexCodes(uint64_t k, const std::vector<uint32_t>& sampleIDs) {
  const uint64_t varID = varIDs[k];
  num_codes[k] = data->getNumUniqueValues(varID);
  // A plain column's value index serves as its codes as it is.
  if (const uint32_t* index = data->getValueIndexColumn(varID)) {
    codes[k] = index;
    return;
  }
  // A sparse matrix has no index column to lend; its columns without any
  // entry (most, in very sparse data) share one column of code 0 instead of
  // a column each.
  if (num_codes[k] == 1) {
    if (constant_codes.size() != data->getNumRows()) {
      constant_codes.assign(data->getNumRows(), 0);
    }
    codes[k] = constant_codes.data();
    return;
  }
  std::vector<uint32_t>& column = local_codes[k];
  column.assign(data->getNumRows(), 0);
  for (uint64_t row : sampleIDs) {
    column[row] = static_cast<uint32_t>(data->getValueIndex(row, varID));
  }
  codes[k] = column.data();
}

void RandomTreeCodes::buildLocalRanks(uint64_t k, const std::vector<uint32_t>& sampleIDs) {
  const uint64_t varID = varIDs[k];
  std::vector<double>& values = local_values[k];
  values.clear();
  values.reserve(sampleIDs.size());
  for (uint64_t row : sampleIDs) {
    values.push_back(data->get(row, varID));
  }
  sortDistinct(values);
  values.shrink_to_fit();

  std::vector<uint32_t>& column = local_codes[k];
  column.assign(data->getNumRows(), 0);
  for (uint64_t row : sampleIDs) {
    column[row] = static_cast<uint32_t>(positionInDistinct(values, data->get(row, varID)));
  }
  codes[k] = column.data();
  num_codes[k] = values.size();
}

bool RandomTreeCodes::hasTwoCodes(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end) const {
  if (end - start < 2) {
    return false;
  }
  bool differs = false;
  withCodes(k, sampleIDs, start, [&](auto code_of) {
    const uint64_t first = code_of(0);
    for (uint64_t i = 1; i < end - start; ++i) {
      if (code_of(i) != first) {
        differs = true;
        return;
      }
    }
  });
  if (differs || !hasCoarseCodes(k)) {
    return differs;
  }
  // One bucket: its samples may still differ in their codes.
  const uint32_t* column = codes[k];
  const uint32_t first = column[sampleIDs[start]];
  for (uint64_t pos = start + 1; pos < end; ++pos) {
    if (column[sampleIDs[pos]] != first) {
      return true;
    }
  }
  return false;
}

const std::vector<uint64_t>& RandomTreeCodes::wholeSampleCodes(uint64_t k, const uint32_t* sampleIDs) {
  std::vector<uint64_t>& list = whole_sample_codes[k];
  if (!whole_sample_known[k]) {
    withCodes(k, sampleIDs, 0, [&](auto code_of) { marks.markAll(whole_sample_size, code_of); });
    list.clear();
    list.reserve(marks.count());
    marks.forEach([&list](uint64_t code) { list.push_back(code); });
    marks.clear();
    whole_sample_known[k] = 1;
  }
  return list;
}

uint64_t RandomTreeCodes::countDistinct(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end) {
  const uint64_t size = end - start;
  counted_short = false;
  counted_gathered = false;
  // Coarse codes cannot be counted: the node's own codes are gathered.
  if (aligned && !hasCoarseCodes(k)) {
    // The codes are in sample order already. Sorting or marking finds the
    // same distinct codes: which one serves depends on the span of codes.
    auto count = [&](const auto* position_codes, uint64_t span) -> uint64_t {
      if (span / 64 + 1 > kSortFactor * size) {
        count_kind = CountKind::SORTED;
        sorted_codes.assign(position_codes, position_codes + size);
        sortCodes();
        return sorted_codes.size();
      }
      count_kind = CountKind::MARKS;
      auto code_at = [position_codes](uint64_t i) -> uint64_t { return position_codes[i]; };
      if (span / 64 + 1 <= size / kDenseFactor) {
        marks.markAllDense(size, code_at);
      } else {
        marks.markAll(size, code_at);
      }
      return marks.count();
    };
    if (short_aligned) {
      counted_short = true;
      counted_k = k;
      return count(short_codes.data() + k * whole_sample_size + start, whole_sample_codes[k].size());
    }
    return count(aligned_codes.data() + k * whole_sample_size + start, num_codes[k]);
  }
  const bool sorted_count = num_codes[k] / 64 + 1 > kSortFactor * size;
  count_kind = sorted_count ? CountKind::SORTED : CountKind::MARKS;
  counted_gathered = true;

  // The node's codes in sample order are kept for its partition.
  const uint32_t* column = codes[k];
  if (node_codes.size() < size) {
    node_codes.resize(size);
  }
  uint32_t* gathered = node_codes.data();
  const uint32_t* ids = sampleIDs + start;
  if (sorted_count) {
    for (uint64_t i = 0; i < size; ++i) {
      gathered[i] = column[ids[i]];
    }
    sorted_codes.assign(gathered, gathered + size);
    sortCodes();
    return sorted_codes.size();
  }
  auto gather = [column, ids, gathered](uint64_t i) -> uint64_t {
    const uint32_t code = column[ids[i]];
    gathered[i] = code;
    return code;
  };
  if (num_codes[k] / 64 + 1 <= size / kDenseFactor) {
    marks.markAllDense(size, gather);
  } else {
    marks.markAll(size, gather);
  }
  return marks.count();
}

const uint32_t* RandomTreeCodes::gatherCodes(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end) {
  const uint64_t size = end - start;
  if (node_codes.size() < size) {
    node_codes.resize(size);
  }
  const uint32_t* column = codes[k];
  const uint32_t* ids = sampleIDs + start;
  uint32_t* gathered = node_codes.data();
  for (uint64_t i = 0; i < size; ++i) {
    gathered[i] = column[ids[i]];
  }
  return gathered;
}

void RandomTreeCodes::selectNeighbours(uint64_t t, uint64_t& lower, uint64_t& upper) {
  if (count_kind == CountKind::ORDERS) {
    const uint32_t* sorted = orderKeys(order_k, order_k) + order_start;
    const uint64_t position = selectMark(member_words.data(), t);
    lower = sorted[position];
    upper = sorted[nextMark(member_words.data(), position)];
    return;
  }
  if (count_kind == CountKind::SORTED) {
    lower = sorted_codes[t];
    upper = sorted_codes[t + 1];
  } else {
    lower = marks.select(t);
    upper = marks.nextAfter(lower);
    marks.clear();
  }
  if (counted_short) {
    const std::vector<uint64_t>& distinct = whole_sample_codes[counted_k];
    lower = distinct[lower];
    upper = distinct[upper];
  }
}

uint64_t RandomTreeCodes::presentLevels(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end,
    bool& has_levelless) const {
  uint64_t mask = 0;
  bool levelless = false;
  withCodes(k, sampleIDs, start, [&](auto code_of) {
    for (uint64_t i = 0; i < end - start; ++i) {
      const uint64_t code = code_of(i);
      if (code == 0) {
        levelless = true;
      } else {
        mask |= uint64_t(1) << (code - 1);
      }
    }
  });
  has_levelless = levelless;
  return mask;
}

void RandomTreeCodes::buildOrders(const uint32_t* sampleIDs, uint64_t size) {
  const uint64_t num_vars = numVars();
  order_rows.assign(num_vars, std::vector<uint32_t>());
  order_keys.clear();
  short_order_keys.clear();
  order_key_table.assign(num_vars * num_vars <= kMaxKeyTablePairs ? num_vars * num_vars : 0, nullptr);
  order_continues.assign(num_vars, std::vector<uint64_t>());

  // The distinct rows, ascending.
  std::vector<uint64_t> present((data->getNumRows() + 63) / 64, 0);
  for (uint64_t i = 0; i < size; ++i) {
    present[sampleIDs[i] / 64] |= uint64_t(1) << (sampleIDs[i] % 64);
  }
  std::vector<uint32_t> rows;
  rows.reserve(size);
  for (uint64_t w = 0; w < present.size(); ++w) {
    for (uint64_t word = present[w]; word != 0; word &= word - 1) {
      rows.push_back(static_cast<uint32_t>(w * 64 + static_cast<uint64_t>(__builtin_ctzll(word))));
    }
  }
  const uint64_t num_rows = rows.size();
  num_distinct_rows = num_rows;

  // Per ordered variable, the rows by code: a counting sort, stable, so that
  // equal codes keep ascending rows.
  std::vector<uint32_t> bucket_starts;
  for (uint64_t k = 0; k < num_vars; ++k) {
    if (!ordered[k]) {
      continue;
    }
    const uint32_t* column = codes[k];
    bucket_starts.assign(num_codes[k] + 1, 0);
    for (uint32_t row : rows) {
      ++bucket_starts[column[row] + 1];
    }
    for (uint64_t c = 1; c <= num_codes[k]; ++c) {
      bucket_starts[c] += bucket_starts[c - 1];
    }
    std::vector<uint32_t>& sorted_rows = order_rows[k];
    sorted_rows.resize(num_rows);
    for (uint32_t row : rows) {
      sorted_rows[bucket_starts[column[row]]++] = row;
    }
    const uint32_t* sorted = orderKeys(k, k);
    std::vector<uint64_t> continues((num_rows + 63) / 64 + 1, 0);
    bool ties = false;
    for (uint64_t i = 1; i < num_rows; ++i) {
      if (sorted[i] == sorted[i - 1]) {
        continues[i / 64] |= uint64_t(1) << (i % 64);
        ties = true;
      }
    }
    if (ties) {
      order_continues[k] = std::move(continues);
    }
  }
}

const uint32_t* RandomTreeCodes::orderKeys(uint64_t k, uint64_t a) {
  const uint64_t pair = k * numVars() + a;
  if (pair < order_key_table.size() && order_key_table[pair] != nullptr) {
    return order_key_table[pair];
  }
  // The map's vectors keep their place when it grows: the table may point
  // into them.
  std::vector<uint32_t>& keys = order_keys[pair];
  if (keys.empty()) {
    const std::vector<uint32_t>& rows = order_rows[k];
    const uint32_t* column = codes[a];
    keys.resize(rows.size());
    for (uint64_t i = 0; i < rows.size(); ++i) {
      keys[i] = column[rows[i]];
    }
  }
  if (pair < order_key_table.size()) {
    order_key_table[pair] = keys.data();
  }
  return keys.data();
}

const uint16_t* RandomTreeCodes::shortOrderKeys(uint64_t k, uint64_t a) {
  std::vector<uint16_t>& keys = short_order_keys[k * numVars() + a];
  if (keys.empty()) {
    const std::vector<uint32_t>& rows = order_rows[k];
    const uint32_t* column = codes[a];
    const uint16_t* short_of_code = short_of_codes[a].data();
    keys.resize(rows.size());
    for (uint64_t i = 0; i < rows.size(); ++i) {
      keys[i] = short_of_code[column[rows[i]]];
    }
  }
  return keys.data();
}

uint64_t RandomTreeCodes::countDistinctByOrders(uint64_t k, const Condition* conditions, uint64_t num_conditions) {
  // The range of k's order the conditions on k leave: codes up to a limit
  // are a prefix of it, codes above a limit a suffix.
  const uint64_t num_rows = order_rows[k].size();
  const uint32_t* sorted = orderKeys(k, k);
  uint64_t start = 0;
  uint64_t end = num_rows;
  for (uint64_t c = 0; c < num_conditions; ++c) {
    if (conditions[c].k != k) {
      continue;
    }
    const uint64_t above =
        static_cast<uint64_t>(std::upper_bound(sorted, sorted + num_rows, conditions[c].limit) - sorted);
    if (conditions[c].right) {
      start = std::max(start, above);
    } else {
      end = std::min(end, above);
    }
  }
  count_kind = CountKind::ORDERS;
  counted_gathered = false;
  order_k = k;
  order_start = start;
  if (end <= start) {
    return 0;
  }

  // Marks of the positions whose rows meet the other conditions.
  const uint64_t size = end - start;
  const uint64_t num_words = (size + 63) / 64;
  member_words.assign(num_words + 1, ~uint64_t(0));
  member_words[num_words] = 0;
  if (size % 64 != 0) {
    member_words[num_words - 1] = (uint64_t(1) << (size % 64)) - 1;
  }
  for (uint64_t c = 0; c < num_conditions; ++c) {
    const uint64_t a = conditions[c].k;
    if (a == k) {
      continue;
    }
    // Short codes where there are (half the bytes to read).
    if (short_aligned) {
      keepMarkedShortAbove(shortOrderKeys(k, a) + start, size,
          shortLimit(a, conditions[c].limit, order_rows[k].data() + start), conditions[c].right, member_words.data());
    } else {
      keepMarkedAbove(orderKeys(k, a) + start, size, conditions[c].limit, conditions[c].right, member_words.data());
    }
  }

  // Equal codes count once: only the first marked position of each run.
  const std::vector<uint64_t>& continues = order_continues[k];
  if (!continues.empty()) {
    range_continues.assign(num_words, 0);
    const uint64_t shift = start % 64;
    for (uint64_t w = 0; w < num_words; ++w) {
      const uint64_t from = start / 64 + w;
      uint64_t word = continues[from] >> shift;
      if (shift != 0 && from + 1 < continues.size()) {
        word |= continues[from + 1] << (64 - shift);
      }
      range_continues[w] = word;
    }
    keepFirstOfRuns(member_words.data(), range_continues.data(), num_words);
  }
  return countMarks(member_words.data(), num_words);
}

void RandomTreeCodes::sortCodes() {
  std::sort(sorted_codes.begin(), sorted_codes.end());
  sorted_codes.erase(std::unique(sorted_codes.begin(), sorted_codes.end()), sorted_codes.end());
}

}  // namespace quillmoor
