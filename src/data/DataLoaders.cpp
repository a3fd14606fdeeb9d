// Text file loading: the data matrix from a file with a header line of
// variable names, whitespace- or character-separated.

#include "Data.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "text.h"

namespace quillmoor {

namespace {

std::runtime_error tooManyColumns(uint64_t row) {
  return std::runtime_error("Could not open input file. Too many columns in row " + std::to_string(row) + ".");
}

std::runtime_error tooFewColumns(uint64_t row) {
  return std::runtime_error("Could not open input file. Too few columns in row " + std::to_string(row) +
      ". Are all values numeric?");
}

std::runtime_error tooManyRows(uint64_t row, uint64_t num_rows) {
  return std::runtime_error("Could not open input file. Too many rows in row " + std::to_string(row) +
      ". Only " + std::to_string(num_rows) + " rows expected.");
}

std::runtime_error tooFewRows(uint64_t rows_read, uint64_t num_rows) {
  return std::runtime_error("Could not open input file. Too few rows: " + std::to_string(rows_read) +
      " read, " + std::to_string(num_rows) + " expected.");
}

}  // namespace

bool Data::loadFromFileWhitespace(std::ifstream& input_file, std::string header_line) {
  std::stringstream header_stream(header_line);
  std::string name;
  while (header_stream >> name) {
    variable_names.push_back(name);
  }
  num_cols = variable_names.size();
  num_plain_cols = num_cols;
  reserveMemory();

  bool error = false;
  std::string line;
  uint64_t row = 0;
  while (std::getline(input_file, line)) {
    if (row >= num_rows) {
      throw tooManyRows(row, num_rows);
    }
    std::stringstream line_stream(line);
    uint64_t column = 0;
    while (true) {
      // A read that finds nothing leaves the value as it was; starting from 0
      // keeps a tiny number at the end of a line from being taken again.
      double token = 0;
      if (!readFromStream(line_stream, token)) {
        break;
      }
      if (column >= num_cols) {
        throw tooManyColumns(row);
      }
      set(column, row, token, error);
      ++column;
    }
    if (column < num_cols) {
      throw tooFewColumns(row);
    }
    ++row;
  }
  if (row < num_rows) {
    throw tooFewRows(row, num_rows);
  }
  return error;
}

bool Data::loadFromFileOther(std::ifstream& input_file, std::string header_line, char separator) {
  splitString(variable_names, header_line, separator);
  num_cols = variable_names.size();
  num_plain_cols = num_cols;
  reserveMemory();

  bool error = false;
  std::string line;
  std::vector<std::string> pieces;
  uint64_t row = 0;
  while (std::getline(input_file, line)) {
    if (row >= num_rows) {
      throw tooManyRows(row, num_rows);
    }
    pieces.clear();
    splitString(pieces, line, separator);
    if (pieces.size() > num_cols) {
      throw tooManyColumns(row);
    }
    for (uint64_t column = 0; column < pieces.size(); ++column) {
      std::stringstream piece_stream(pieces[column]);
      double token = 0;
      if (!readFromStream(piece_stream, token)) {
        token = 0;
      }
      set(column, row, token, error);
    }
    ++row;
  }
  if (row < num_rows) {
    throw tooFewRows(row, num_rows);
  }
  return error;
}

}  // namespace quillmoor
