/*
 * Tests the helpers that format times and numbers, read numbers from text, split strings and check
 * arrays. The two number readers are tested against each other: the stream reader supplies the
 * reference bits for the whole-string parser, and they differ in what a failure leaves in the
 * output value. Output variables start from a marker value, so that a write, or the lack of one,
 * can be seen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "utility/text.h"

namespace quillmoor {
namespace {

// Output starts at the largest unit that is not zero and then keeps the smaller ones even at 0.
// Days, hours and minutes are singular just for 1, while seconds stay plural. 200000 is 2 * 86400
// + 7 * 3600 + 33 * 60 + 20.
TEST(TextTest, BeautifyTimeShowsAllSmallerUnits) {
  struct Case {
    uint32_t seconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 seconds"},
      {1, "1 seconds"},
      {59, "59 seconds"},
      {60, "1 minute, 0 seconds"},
      {61, "1 minute, 1 seconds"},
      {3599, "59 minutes, 59 seconds"},
      {3600, "1 hour, 0 minutes, 0 seconds"},
      {3661, "1 hour, 1 minute, 1 seconds"},
      {86399, "23 hours, 59 minutes, 59 seconds"},
      {86400, "1 day, 0 hours, 0 minutes, 0 seconds"},
      {90061, "1 day, 1 hour, 1 minute, 1 seconds"},
      {200000, "2 days, 7 hours, 33 minutes, 20 seconds"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beautifyTime(c.seconds), c.expected) << c.seconds;
  }
}

TEST(TextTest, UintToStringPrintsPlainDigits) {
  EXPECT_EQ(uintToString(0), "0");
  EXPECT_EQ(uintToString(63), "63");
  EXPECT_EQ(uintToString(4294967295u), "4294967295");
}

// Rounds up, and leaves exact multiples alone: 5 becomes 8 and 8 stays. A multiple of 0 returns
// the value as it is, since a remainder by 0 is undefined.
TEST(TextTest, RoundToNextMultiple) {
  struct Case {
    uint64_t value;
    uint32_t multiple;
    uint64_t expected;
  };
  for (Case c : {Case{5, 4, 8}, Case{8, 4, 8}, Case{0, 4, 0}, Case{7, 0, 7}, Case{1, 4, 4}, Case{9, 3, 9}}) {
    EXPECT_EQ(roundToNextMultiple(c.value, c.multiple), c.expected) << c.value << " " << c.multiple;
  }
}

TEST(TextTest, ReadFromStream) {
  double value = 5;
  std::stringstream text("abc");
  EXPECT_TRUE(readFromStream(text, value).fail());
  // A failed reading overwrites the 5 with 0.
  EXPECT_EQ(value, 0);

  // A subnormal number counts as read.
  std::stringstream tiny("1e-310 7");
  EXPECT_FALSE(readFromStream(tiny, value).fail());
  EXPECT_EQ(value, 1e-310);
  EXPECT_EQ(std::fpclassify(value), FP_SUBNORMAL);
  // Extraction from a stream in a failed state reads nothing, so getting the 7 shows that the
  // subnormal left the stream usable.
  EXPECT_FALSE(readFromStream(tiny, value).fail());
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(readFromStream(tiny, value).fail());

  // An overflow stays a failure.
  std::stringstream huge("1e400");
  EXPECT_TRUE(readFromStream(huge, value).fail());
}

TEST(TextTest, ParseNumberReadsWhatTheStreamReadsAndNothingElse) {
  // The same bits as the stream reading, for every text that is a number.
  for (const std::string text : {"0", "-0", "+3", "1.5", ".25", "7.", "1e3", "2E-2", "-1.7976931348623157e308", "0.1",
           "123456789012345678901234567890", "1e-310", "4.9e-324"}) {
    std::stringstream stream(text);
    double streamed = 0;
    ASSERT_FALSE(readFromStream(stream, streamed).fail()) << text;
    double parsed = -99;
    EXPECT_TRUE(parseNumber(text, parsed)) << text;
    // Compares bits, because == would accept 0 for the text -0.
    EXPECT_EQ(std::memcmp(&parsed, &streamed, sizeof parsed), 0) << text;
  }
  for (const std::string text : {"", " 1", "1 ", "+", "-", "e5", "1e", "1e+", "1.2.3", "0x1p3", "inf", "-Inf", "nan",
           "NaN", "infinity", "1e400", "-1e400", "1,5", "1e5x"}) {
    double value = -99;
    EXPECT_FALSE(parseNumber(text, value)) << text;
    // A refused text leaves the output untouched, unlike the stream reading, which sets it to 0.
    EXPECT_EQ(value, -99) << text;
  }
  double value = -99;
  // The explicit length of 3 keeps the embedded null character and the 9 in the string. A parser
  // that stops at the null would accept it as 1.
  EXPECT_FALSE(parseNumber(std::string("1\0"
                                       "9",
                               3),
      value));
  // Below the smallest subnormal: read as 0, as a number is.
  EXPECT_TRUE(parseNumber("1e-400", value));
  EXPECT_EQ(value, 0);
}

// Tokens go behind what the vector already holds. An empty token at the start or between two
// separators is kept, but a separator at the end adds none, and empty input adds nothing.
TEST(TextTest, SplitStringAppendsTokens) {
  struct Case {
    std::string input;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,b,,c", {"old", "a", "b", "", "c"}},
      {"a,", {"old", "a"}},
      {",a", {"old", "", "a"}},
      {"", {"old"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> result = {"old"};
    splitString(result, c.input, ',');
    EXPECT_EQ(result, c.expected) << c.input;
  }
}

// An empty list passes, as it holds no offending value. NaN fails comparisons in both directions
// and infinity equals its own floor, so neither is caught by every simple form of the test.
TEST(TextTest, CheckPositiveIntegers) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(checkPositiveIntegers({1, 2, 3}));
  EXPECT_TRUE(checkPositiveIntegers({}));
  EXPECT_FALSE(checkPositiveIntegers({1, 0.5}));
  EXPECT_FALSE(checkPositiveIntegers({1, 0}));
  EXPECT_FALSE(checkPositiveIntegers({-2}));
  EXPECT_FALSE(checkPositiveIntegers({1, NAN}));
  EXPECT_FALSE(checkPositiveIntegers({inf}));
}

TEST(TextTest, AreArraysEqual) {
  EXPECT_TRUE(areArraysEqual({}, {}));
  EXPECT_TRUE(areArraysEqual({1, 2}, {1, 2}));
  EXPECT_FALSE(areArraysEqual({1, 2}, {2, 1}));
  // One is a prefix of the other, so the lengths must be compared as well as the elements.
  EXPECT_FALSE(areArraysEqual({1, 2}, {1, 2, 3}));
}

}  // namespace
}  // namespace quillmoor
