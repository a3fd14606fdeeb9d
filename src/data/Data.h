#ifndef QUILLMOOR_DATA_H_
#define QUILLMOOR_DATA_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quillmoor {

// The data matrix a forest trains on and predicts from: one row per sample,
// one column per variable, every cell read as a double.
//
// Columns 0 .. num_plain_cols-1 are plain columns held by a storage variant;
// columns num_plain_cols .. num_cols-1 are genotype (SNP) columns packed four
// to a byte in the caller's bytes; a column index >= num_cols names a shadow
// column, a copy of another column read through permuted_rows.
//
// After the forest's configuration and sort the matrix is read-only and every
// const operation may be called from several threads at once.
class Data {
 public:
  Data() = default;
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  virtual ~Data() = default;

  // Value of a cell, after the column mapping.
  virtual double get(uint64_t row, uint64_t col) const = 0;
  // Sizes the storage for num_rows x num_cols cells.
  virtual void reserveMemory() = 0;
  // Writes one plain cell; raises `error` when the value cannot be held exactly.
  virtual void set(uint64_t col, uint64_t row, double value, bool& error) = 0;

  uint64_t getVariableID(const std::string& variable_name) const;

  // Attaches packed genotypes (not copied, not owned); the bytes must outlive
  // the matrix.
  void addSnpData(const unsigned char* bytes, uint64_t num_snp_cols);

  void getAllValues(std::vector<double>& all_values, const std::vector<uint64_t>& sampleIDs, uint64_t col,
      uint64_t start, uint64_t end) const;
  // The same over the rows of a tree's growth, held in 32 bits.
  void getAllValues(std::vector<double>& all_values, const uint32_t* rows, uint64_t col, uint64_t start,
      uint64_t end) const;
  void getRawValues(std::vector<double>& raw_values, const std::vector<uint64_t>& sampleIDs, uint64_t col,
      uint64_t start, uint64_t end) const;
  void getMinMaxValues(double& min, double& max, const std::vector<uint64_t>& sampleIDs, uint64_t col, uint64_t start,
      uint64_t end) const;
  void getMinMaxValues(double& min, double& max, const uint32_t* rows, uint64_t col, uint64_t start,
      uint64_t end) const;

  // Builds the value index, unique_values and max_unique_count.
  virtual void sort();

 private:
  template <typename Row>
  void collectAllValues(std::vector<double>& all_values, const Row* rows, uint64_t col, uint64_t start,
      uint64_t end) const;
  template <typename Row>
  void findMinMaxValues(double& min, double& max, const Row* rows, uint64_t col, uint64_t start, uint64_t end) const;

 public:
  // Orders the genotype levels of every SNP column (and, with shadow columns,
  // of every shadow SNP column) by mean response.
  void orderSnpLevels(const std::string& dependent_variable_name, bool with_shadow_columns);

  bool loadFromFileWhitespace(std::ifstream& input_file, std::string header_line);
  bool loadFromFileOther(std::ifstream& input_file, std::string header_line, char separator);

  uint64_t getNumRows() const { return num_rows; }
  uint64_t getNumCols() const { return num_cols; }
  uint64_t getNumPlainCols() const { return num_plain_cols; }
  uint64_t getNumRowsPadded() const { return num_rows_padded; }
  bool hasSnpData() const { return snp_bytes != nullptr; }
  const std::vector<std::string>& getVariableNames() const { return variable_names; }

  uint64_t getValueIndex(uint64_t row, uint64_t col) const {
    if (col < num_plain_cols && !indexed_by_entries) {
      return value_index[col * num_rows + row];
    }
    uint64_t c = col;
    uint64_t r = row;
    mapColumn(c, r);
    if (c < num_plain_cols) {
      return indexed_by_entries ? entryValueIndex(r, c) : value_index[c * num_rows + r];
    }
    return static_cast<uint64_t>(getSnp(r, c, col));
  }

  double getUniqueValue(uint64_t col, uint64_t index) const {
    uint64_t c = mapColumnIndex(col);
    if (c < num_plain_cols) {
      return unique_values[c][index];
    }
    return static_cast<double>(index);
  }

  // Number of distinct values of plain column `col` at most split_value
  // (NaN, the last distinct value, never is); a sorted matrix only.
  uint64_t countUniqueValuesAtMost(uint64_t col, double split_value) const;

  uint64_t getNumUniqueValues(uint64_t col) const {
    uint64_t c = mapColumnIndex(col);
    if (c < num_plain_cols) {
      return unique_values[c].size();
    }
    return 3;
  }

  // Value index entries of plain column `col`, one per row, in 32 bits; null
  // when the matrix is not sorted, `col` is not a plain column or the index
  // is kept per stored entry (hasEntryValueIndex).
  const uint32_t* getValueIndexColumn(uint64_t col) const {
    if (col >= num_plain_cols || value_index.empty()) {
      return nullptr;
    }
    return value_index.data() + col * num_rows;
  }

  // Cells of plain column `col` as one array indexed by row, for the storage
  // variants that keep their plain cells as column-major doubles; null for
  // SNP and shadow columns and for the other variants, which are read with
  // get. The split searches and partitions read plain columns through it.
  const double* getPlainColumn(uint64_t col) const {
    if (col >= num_plain_cols || plain_cells == nullptr) {
      return nullptr;
    }
    return plain_cells + col * plain_cells_stride;
  }

  // Whether the value index is kept per stored entry of a sparse matrix
  // rather than per cell: getValueIndex answers for every cell, but no
  // column of entries by row exists.
  bool hasEntryValueIndex() const { return indexed_by_entries; }

  uint64_t getMaxUniqueCount() const { return max_unique_count; }
  bool isSorted() const { return !unique_values.empty() || num_plain_cols == 0; }

  std::vector<uint64_t>& getNoSplitColumns() { return no_split_columns; }
  const std::vector<uint64_t>& getNoSplitColumns() const { return no_split_columns; }

  bool isOrderedColumn(uint64_t col) const { return is_ordered[mapColumnIndex(col)]; }
  std::vector<bool>& getIsOrderedVariable() { return is_ordered; }
  const std::vector<bool>& getIsOrderedVariable() const { return is_ordered; }

  uint64_t getPermutedRow(uint64_t row) const { return permuted_rows[row]; }
  std::vector<uint64_t>& getPermutedRows() { return permuted_rows; }

  std::vector<std::vector<uint64_t>>& getSnpOrder() { return snp_order; }
  const std::vector<std::vector<uint64_t>>& getSnpOrder() const { return snp_order; }
  void setSnpLevelsOrdered(bool ordered) { snp_levels_ordered = ordered; }
  bool areSnpLevelsOrdered() const { return snp_levels_ordered; }

  // Column a (possibly shadow) column index reads from, ignoring the row.
  uint64_t mapColumnIndex(uint64_t col) const {
    if (col < num_cols) {
      return col;
    }
    uint64_t k = col - num_cols;
    for (uint64_t skip : no_split_columns) {
      if (k >= skip) {
        ++k;
      }
    }
    return k;
  }

 protected:
  // Maps a column index to the column and row it reads from: shadow columns
  // read another column in permuted row order.
  void mapColumn(uint64_t& col, uint64_t& row) const {
    if (col >= num_cols) {
      col = mapColumnIndex(col);
      row = permuted_rows[row];
    }
  }

  // Value at (row, col) for the variants that keep their plain cells column
  // by column in one array, column c starting at c * stride: plain columns
  // read the array, shadow columns the array in permuted row order, the
  // rest the SNP block.
  template <typename Cell>
  double getFromColumns(const Cell* cells, uint64_t stride, uint64_t row, uint64_t col) const {
    if (col < num_plain_cols) {
      return cells[col * stride + row];
    }
    uint64_t c = col;
    uint64_t r = row;
    mapColumn(c, r);
    if (c < num_plain_cols) {
      return cells[c * stride + r];
    }
    return getSnp(r, c, col);
  }

  // Value index entry of mapped plain cell (r, c) where indexed_by_entries.
  virtual uint64_t entryValueIndex(uint64_t /*row*/, uint64_t /*col*/) const { return 0; }

  // Raw 2-bit genotype (0, 1, 2) of SNP column `snp_col` at `row`, without
  // level order.
  uint64_t getRawGenotype(uint64_t row, uint64_t snp_col) const {
    uint64_t pos = snp_col * num_rows_padded + row;
    uint64_t shift = (3 - (pos % 4)) * 2;
    uint64_t code = (static_cast<uint64_t>(snp_bytes[pos / 4]) >> shift) & 3;
    return code == 0 ? 0 : code - 1;
  }

  // Genotype of mapped SNP column c (>= num_plain_cols) at mapped row r, with
  // the level order applied; `col` is the index the caller asked for.
  double getSnp(uint64_t r, uint64_t c, uint64_t col) const {
    uint64_t g = getRawGenotype(r, c - num_plain_cols);
    if (snp_levels_ordered) {
      if (col < num_cols) {
        g = snp_order[c - num_plain_cols][g];
      } else {
        g = snp_order[no_split_columns.size() + col - 2 * num_plain_cols][g];
      }
    }
    return static_cast<double>(g);
  }

  std::vector<std::string> variable_names;
  uint64_t num_rows = 0;
  uint64_t num_rows_padded = 0;
  uint64_t num_cols = 0;

  const unsigned char* snp_bytes = nullptr;
  uint64_t num_plain_cols = 0;

  // Per plain column and row, the position of the cell's value among the
  // column's sorted distinct values; 32 bits (rows are fewer than 2^32)
  // keep twice as many of them in the caches.
  std::vector<uint32_t> value_index;
  // Set by the variants that keep the value index per stored entry instead
  // (value_index stays empty); they answer through entryValueIndex.
  bool indexed_by_entries = false;
  std::vector<std::vector<double>> unique_values;
  uint64_t max_unique_count = 0;

  std::vector<uint64_t> no_split_columns;
  std::vector<bool> is_ordered;
  std::vector<uint64_t> permuted_rows;

  std::vector<std::vector<uint64_t>> snp_order;
  bool snp_levels_ordered = false;

  // Plain cells of the variants that keep them as column-major doubles
  // (column c starts at c * plain_cells_stride); set by those variants.
  const double* plain_cells = nullptr;
  uint64_t plain_cells_stride = 0;
};

// Calls body with a reader of column varID's values by row: the plain column
// array when the data has one (a load per row), else the data's get.
template <typename Body>
void withValueReader(const Data& data, uint64_t varID, Body body) {
  if (const double* column = data.getPlainColumn(varID)) {
    body([column](uint64_t row) { return column[row]; });
  } else {
    const Data* values = &data;
    body([values, varID](uint64_t row) { return values->get(row, varID); });
  }
}

}  // namespace quillmoor

#endif  // QUILLMOOR_DATA_H_
