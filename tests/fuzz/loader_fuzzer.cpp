// libFuzzer target for the two text loaders: whatever the bytes, loading
// ends with a filled matrix or a std::runtime_error, never a crash, an
// out-of-bounds access or undefined behaviour.
//
// Input layout: two control bytes, then the file, whose first line is the
// header.
//   byte 0: the separator, one of , ; | and tab; any other byte picks the
//           whitespace loader
//   byte 1: the row count the matrix is sized for: '-' one fewer than the
//           number of data lines, '+' one more, any other byte the number
//           of data lines (what a caller does)
// Both loaders run on a double and on an 8-bit matrix.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "data/Data.h"
#include "data/DataChar.h"
#include "data/DataDouble.h"

namespace {

using quillmoor::Data;
using quillmoor::DataChar;
using quillmoor::DataDouble;

// One file per fuzzing process, rewritten for every input.
std::string file_path;

// The separator byte 0 names, or 0 for whitespace.
char separatorOf(uint8_t byte) {
  switch (byte) {
    case ',':
    case ';':
    case '\t':
    case '|':
      return static_cast<char>(byte);
    default:
      return 0;
  }
}

void writeFile(const uint8_t* bytes, size_t size) {
  std::ofstream out(file_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) {
    std::abort();
  }
}

// Number of lines std::getline finds after the header.
uint64_t countDataLines() {
  std::ifstream in(file_path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  uint64_t lines = 0;
  while (std::getline(in, line)) {
    ++lines;
  }
  return lines;
}

// Every cell must be readable after a load that did not throw.
void touchAllCells(const Data& data) {
  volatile double sum = 0;
  for (uint64_t col = 0; col < data.getNumCols(); ++col) {
    for (uint64_t row = 0; row < data.getNumRows(); ++row) {
      sum = sum + data.get(row, col);
    }
  }
}

void load(Data& data, char separator) {
  std::ifstream input(file_path, std::ios::binary);
  std::string header;
  std::getline(input, header);
  try {
    if (separator == 0) {
      data.loadFromFileWhitespace(input, header);
    } else {
      data.loadFromFileOther(input, header, separator);
    }
  } catch (const std::runtime_error&) {
    // Refused input: the matrix is discarded.
    return;
  }
  touchAllCells(data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmoor_fuzz_XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    std::perror("mkstemp");
    std::abort();
  }
  close(fd);
  file_path = pattern;
  std::atexit([] { std::remove(file_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) {
    return 0;
  }
  const char separator = separatorOf(bytes[0]);
  const uint8_t row_mode = bytes[1];
  writeFile(bytes + 2, size - 2);

  uint64_t num_rows = countDataLines();
  if (row_mode == '-' && num_rows > 0) {
    --num_rows;
  } else if (row_mode == '+') {
    ++num_rows;
  }

  DataDouble doubles({}, num_rows, 0);
  load(doubles, separator);

  bool error = false;
  DataChar chars(nullptr, {}, num_rows, 0, error);
  load(chars, separator);
  return 0;
}
