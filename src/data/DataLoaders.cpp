// Text file loading: the data matrix from a file with a header line of
// variable names, whitespace- or character-separated. Both loaders take
// lines ending in LF or CRLF, and read every value with the same number
// parser: a text that is not a number is refused with its row and column
// rather than taken as some other value.

#include "data/Data.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "utility/text.h"

namespace quillmoor {

namespace {

std::runtime_error tooManyColumns(uint64_t row) {
  return std::runtime_error("Could not open input file. Too many columns in row " + std::to_string(row) + ".");
}

std::runtime_error tooFewColumns(uint64_t row) {
  return std::runtime_error(
      "Could not open input file. Too few columns in row " + std::to_string(row) + ". Are all values numeric?");
}

std::runtime_error tooManyRows(uint64_t row, uint64_t num_rows) {
  return std::runtime_error("Could not open input file. Too many rows in row " + std::to_string(row) + ". Only " +
                            std::to_string(num_rows) + " rows expected.");
}

std::runtime_error tooFewRows(uint64_t rows_read, uint64_t num_rows) {
  return std::runtime_error("Could not open input file. Too few rows: " + std::to_string(rows_read) + " read, " +
                            std::to_string(num_rows) + " expected.");
}

// The text as a message can show it: control and other non-ASCII bytes
// (an embedded NUL, say) escaped, and long texts cut.
std::string shownText(const std::string& text) {
  constexpr size_t kShown = 24;
  std::string shown;
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  if (text.size() > kShown) {
    shown += "...";
  }
  return "\"" + shown + "\"";
}

std::runtime_error notANumber(const std::string& text, uint64_t row, uint64_t column,
    const std::vector<std::string>& names) {
  std::string column_text = "column " + std::to_string(column);
  if (column < names.size()) {
    column_text += " (" + names[column] + ")";
  }
  return std::runtime_error("Could not open input file. The value " + shownText(text) + " in row " +
                            std::to_string(row) + ", " + column_text + " is not a number.");
}

// A line without the CR of a CRLF line end.
void dropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
}

// A carriage return inside the header line means lines that end in CR
// alone: the whole file was read as the header, and its data lines would
// silently be names.
void refuseCarriageReturnLines(const std::string& header_line) {
  if (header_line.find('\r') != std::string::npos) {
    throw std::runtime_error(
        "Could not open input file. Its lines end in a carriage return (CR) alone; "
        "save it with LF or CRLF line ends.");
  }
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Appends the words of `line`, separated by runs of blanks, to `words`.
void splitBlanks(const std::string& line, std::vector<std::string>& words) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) {
      ++i;
    }
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) {
      ++i;
    }
    if (i > start) {
      words.emplace_back(line, start, i - start);
    }
  }
}

// A piece without the blanks around it.
std::string trimmed(const std::string& piece) {
  size_t start = 0;
  size_t end = piece.size();
  while (start < end && isBlank(piece[start])) {
    ++start;
  }
  while (end > start && isBlank(piece[end - 1])) {
    --end;
  }
  return piece.substr(start, end - start);
}

}  // namespace

bool Data::loadFromFileWhitespace(std::ifstream& input_file, std::string header_line) {
  dropCarriageReturn(header_line);
  refuseCarriageReturnLines(header_line);
  splitBlanks(header_line, variable_names);
  num_cols = variable_names.size();
  num_plain_cols = num_cols;
  reserveMemory();

  bool error = false;
  std::string line;
  std::vector<std::string> words;
  uint64_t row = 0;
  while (std::getline(input_file, line)) {
    if (row >= num_rows) {
      throw tooManyRows(row, num_rows);
    }
    words.clear();
    splitBlanks(line, words);
    for (uint64_t column = 0; column < words.size(); ++column) {
      double value = 0;
      if (!parseNumber(words[column], value)) {
        throw notANumber(words[column], row, column, variable_names);
      }
      if (column >= num_cols) {
        throw tooManyColumns(row);
      }
      set(column, row, value, error);
    }
    if (words.size() < num_cols) {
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
  dropCarriageReturn(header_line);
  refuseCarriageReturnLines(header_line);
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
    dropCarriageReturn(line);
    pieces.clear();
    splitString(pieces, line, separator);
    if (pieces.size() > num_cols) {
      throw tooManyColumns(row);
    }
    for (uint64_t column = 0; column < pieces.size(); ++column) {
      // An empty cell is read as 0; any other text must be a number.
      const std::string piece = trimmed(pieces[column]);
      double value = 0;
      if (!piece.empty() && !parseNumber(piece, value)) {
        throw notANumber(piece, row, column, variable_names);
      }
      set(column, row, value, error);
    }
    ++row;
  }
  if (row < num_rows) {
    throw tooFewRows(row, num_rows);
  }
  return error;
}

}  // namespace quillmoor
