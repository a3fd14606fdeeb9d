// The text loaders, on small files written into a temporary directory.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/DataChar.h"
#include "data/DataDouble.h"
#include "data/DataSparse.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, named after the test and the process id, so tests
// running in parallel processes do not share files. The helpers turn a text into a file, run one
// of the two loaders on it and hand back its flag or its error message.
class DataLoaders : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("quillmoor_loaders_" + std::string(info->name()) + "_" + std::to_string(static_cast<long long>(::getpid())));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes `text` to a file and opens it positioned after the header line,
  // which goes to `header`.
  std::ifstream open(const std::string& text, std::string& header) {
    // The counter gives each call a new name, since one test may open many files.
    fs::path path = dir / ("file" + std::to_string(file_count++) + ".txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // it is opened for reading.
    std::ofstream(path) << text;
    std::ifstream input(path);
    // getline removes only the LF. A CR stays in the header, and a file without any LF ends up in
    // the header as a whole.
    std::getline(input, header);
    return input;
  }

  // Loads `text` into a DataDouble sized for `num_rows` rows; separator 0
  // means whitespace.
  bool load(Data& data, const std::string& text, char separator = 0) {
    std::string header;
    std::ifstream input = open(text, header);
    if (separator == 0) {
      return data.loadFromFileWhitespace(input, header);
    }
    return data.loadFromFileOther(input, header, separator);
  }

  // Returns the whole message so that tests can compare it exactly. The matrix starts with the
  // expected number of rows and no columns, as the columns come from the header. An exception of
  // another type is not caught and fails the test.
  std::string loadError(uint64_t num_rows, const std::string& text, char separator = 0) {
    DataDouble data({}, num_rows, 0);
    try {
      load(data, text, separator);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  }

  fs::path dir;
  int file_count = 0;
};

// Lists the cells column by column, so expected vectors below hold all rows of the first column
// first.
std::vector<double> cells(const Data& data) {
  std::vector<double> result;
  for (uint64_t c = 0; c < data.getNumCols(); ++c) {
    for (uint64_t r = 0; r < data.getNumRows(); ++r) {
      result.push_back(data.get(r, c));
    }
  }
  return result;
}

TEST_F(DataLoaders, WhitespaceReadsNamesAndValues) {
  DataDouble data({}, 3, 0);
  // Mixes tabs, repeated blanks, and leading and trailing blanks. 1e-320 is below the normal
  // double range but still has to be read as a number.
  bool error = load(data, "a  b\tc\n1 2 3\n  4\t5.5   -6 \n7e1 8 1e-320\n");
  EXPECT_FALSE(error);
  EXPECT_EQ(data.getVariableNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(data.getNumCols(), 3u);
  EXPECT_EQ(data.getNumPlainCols(), 3u);
  EXPECT_EQ(data.getNumRows(), 3u);
  EXPECT_EQ(cells(data), (std::vector<double>{1, 4, 70, 2, 5.5, 8, 3, -6, 1e-320}));
}

TEST_F(DataLoaders, WhitespaceRefusesMalformedLines) {
  const std::string too_few_0 = "Could not open input file. Too few columns in row 0. Are all values numeric?";
  const std::string too_many_0 = "Could not open input file. Too many columns in row 0.";
  struct Case {
    uint64_t num_rows;
    std::string text;
    std::string message;
  };
  // num_rows is the row count the loader is told to expect. Rows are numbered from 0 after the
  // header, so the twelfth data line, "12 13", is row 11. An empty line counts as a row with too
  // few columns.
  const std::vector<Case> cases = {
      {1, "a b c\n1 2\n", too_few_0},
      {1, "a b c\n1 2 3 4\n", too_many_0},
      {1, "a b c\n\n", too_few_0},
      {2, "a b c\n1 2 3\n1 2\n", "Could not open input file. Too few columns in row 1. Are all values numeric?"},
      {12, "a\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12 13\n", "Could not open input file. Too many columns in row 11."},
      {2, "a b\n1 2\n3 4\n5 6\n", "Could not open input file. Too many rows in row 2. Only 2 rows expected."},
      {3, "a b\n1 2\n3 4\n", "Could not open input file. Too few rows: 2 read, 3 expected."},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(loadError(test_case.num_rows, test_case.text), test_case.message) << test_case.text;
  }
}

TEST_F(DataLoaders, SeparatedReadsPiecesAndEmptyPiecesAsZero) {
  DataDouble data({}, 4, 0);
  // The empty piece in "1,,3" becomes 0, blanks around the 5 are accepted, and the separator
  // ending the last line adds no column.
  bool error = load(data, "a,b,c,\n1,,3\n4, 5 ,6\n7,8\n-1,2.5,1e3,\n", ',');
  EXPECT_FALSE(error);
  // A separator ending the header gives no empty name.
  EXPECT_EQ(data.getVariableNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(data.getNumRows(), 4u);
  // The short line leaves its last cell as reserveMemory left it.
  EXPECT_EQ(cells(data), (std::vector<double>{1, 4, 7, -1, 0, 5, 8, 2.5, 3, 6, 0, 1000}));
}

// Both loaders read the same numbers and refuse the same texts, naming the
// row (from 0 after the header) and the column.
TEST_F(DataLoaders, BothLoadersRefuseTextsThatAreNotNumbers) {
  struct Case {
    std::string value;
    std::string shown;
  };
  // The last case needs the explicit length 3, because a string built from the literal alone would
  // stop at the NUL. The message shows that NUL as \x00.
  const std::vector<Case> cases = {
      {"x", "\"x\""},
      {"1e999999", "\"1e999999\""},
      {"-1e400", "\"-1e400\""},
      {"-nan", "\"-nan\""},
      {"nan", "\"nan\""},
      {"infinity", "\"infinity\""},
      {"Inf", "\"Inf\""},
      {"0x10", "\"0x10\""},
      {"1e", "\"1e\""},
      {".", "\".\""},
      {"3x", "\"3x\""},
      {"1..2", "\"1..2\""},
      {std::string("1\0"
                   "9",
           3),
          "\"1\\x009\""},
  };
  for (const Case& c : cases) {
    const std::string expected =
        "Could not open input file. The value " + c.shown + " in row 1, column 2 (c) is not a number.";
    // The first data line is valid and the bad value stands last in the second, hence row 1 and
    // column 2, both counted from 0.
    EXPECT_EQ(loadError(2, "a b c\n1 2 3\n4 5 " + c.value + "\n"), expected) << c.shown;
    EXPECT_EQ(loadError(2, "a,b,c\n1,2,3\n4,5," + c.value + "\n", ','), expected) << c.shown;
  }
}

TEST_F(DataLoaders, BothLoadersReadTheSameNumbers) {
  // 1e-310 is subnormal and 1e-400 underflows to 0. Both count as read, while the overflow -1e400
  // is refused in the test above.
  const std::string values = "-1.5 +2 .5 3. 1E3 7e-1 1e-310 1e-400";
  const std::vector<double> expected = {-1.5, 2, 0.5, 3, 1000, 0.7, 1e-310, 0};
  std::string separated = values;
  // Swapping only the blanks gives both loaders the same eight texts.
  for (char& c : separated) {
    if (c == ' ') {
      c = ';';
    }
  }
  DataDouble blanks({}, 1, 0);
  load(blanks, "a b c d e f g h\n" + values + "\n");
  DataDouble pieces({}, 1, 0);
  load(pieces, "a;b;c;d;e;f;g;h\n" + separated + "\n", ';');
  EXPECT_EQ(cells(blanks), expected);
  EXPECT_EQ(cells(pieces), expected);
}

TEST_F(DataLoaders, BothLoadersTakeCrlfLineEnds) {
  DataDouble blanks({}, 2, 0);
  load(blanks, "a b\r\n1 2\r\n3 4\r\n");
  DataDouble pieces({}, 2, 0);
  load(pieces, "a,b\r\n1,2\r\n3,4\r\n", ',');
  for (const Data* data : {static_cast<const Data*>(&blanks), static_cast<const Data*>(&pieces)}) {
    // Without dropping the CR, the last name would be "b" followed by a CR, and the separated
    // loader would see a CR after the last number of each line.
    EXPECT_EQ(data->getVariableNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cells(*data), (std::vector<double>{1, 3, 2, 4}));
  }
}

TEST_F(DataLoaders, BothLoadersRefuseLinesEndingInCarriageReturnAlone) {
  // Such a file is one line: the caller finds a header and no data lines.
  const std::string message =
      "Could not open input file. Its lines end in a carriage return (CR) alone; save it with LF or CRLF line ends.";
  // With no LF in the file, the loader gets everything in the header and an empty stream, so only
  // the header can reveal the problem.
  EXPECT_EQ(loadError(0, "a b\r1 2\r3 4\r"), message);
  EXPECT_EQ(loadError(0, "a,b\r1,2\r3,4\r", ','), message);
}

TEST_F(DataLoaders, SeparatedKeepsEmptyNamesAndOtherSeparators) {
  DataDouble data({}, 1, 0);
  load(data, "a;;c\n1;2;3\n", ';');
  // An empty name between two separators is kept, unlike the one after a separator that ends the
  // header.
  EXPECT_EQ(data.getVariableNames(), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(cells(data), (std::vector<double>{1, 2, 3}));
}

TEST_F(DataLoaders, SeparatedRefusesInputThatDoesNotFit) {
  // Only surplus columns are refused here; this loader accepts a short line, such as "7,8" under
  // three names above.
  EXPECT_EQ(loadError(2, "a,b\n1,2\n3,4,5\n", ','), "Could not open input file. Too many columns in row 1.");
  EXPECT_EQ(loadError(1, "a,b\n1,2\n3,4\n", ','),
      "Could not open input file. Too many rows in row 1. Only 1 rows expected.");
  EXPECT_EQ(loadError(3, "a,b\n1,2\n", ','), "Could not open input file. Too few rows: 1 read, 3 expected.");
}

TEST_F(DataLoaders, CharStorageReportsInexactValues) {
  bool constructor_error = false;
  // With 2 rows and 0 columns there are no cells to copy, so the null pointer is enough.
  DataChar exact(nullptr, {}, 2, 0, constructor_error);
  EXPECT_FALSE(load(exact, "a b\n1 -3\n127 -128\n"));
  EXPECT_EQ(cells(exact), (std::vector<double>{1, 127, -3, -128}));

  DataChar inexact(nullptr, {}, 2, 0, constructor_error);
  // 2.5 is cut to 2 and loading goes on to the last row; the loss is reported by the return value,
  // not by an exception.
  EXPECT_TRUE(load(inexact, "a,b\n1,2.5\n3,4\n", ','));
  EXPECT_EQ(cells(inexact), (std::vector<double>{1, 3, 2, 4}));
  // Loading reports through its own result and leaves the flag given to the constructor untouched.
  EXPECT_FALSE(constructor_error);
}

TEST_F(DataLoaders, SparseStorageLoadsThroughSet) {
  DataSparse::SparseMatrix empty(2, 0);
  DataSparse data(empty, {}, 2, 0);
  EXPECT_FALSE(load(data, "a b c\n0 1 0\n2 0 0\n"));
  // Zeros in the text have to read back as 0, including the whole of column c, which has no other
  // value.
  EXPECT_EQ(cells(data), (std::vector<double>{0, 2, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace quillmoor
