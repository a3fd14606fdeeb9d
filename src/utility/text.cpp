#include "utility/text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quillmoor {

namespace {

// At least 1 and a whole number; NaN and infinity fail.
bool isPositiveInteger(double value) {
  return value >= 1 && std::isfinite(value) && std::floor(value) == value;
}

// "1 hour, " or "7 hours, ".
std::string countWithUnit(uint32_t count, const std::string& unit) {
  if (count == 1) {
    return "1 " + unit + ", ";
  }
  return uintToString(count) + " " + unit + "s, ";
}

}  // namespace

std::string beautifyTime(uint32_t seconds) {
  std::string result = uintToString(seconds % 60) + " seconds";
  if (seconds > 59) {
    result = countWithUnit((seconds / 60) % 60, "minute") + result;
  }
  if (seconds > 3599) {
    result = countWithUnit((seconds / 3600) % 24, "hour") + result;
  }
  if (seconds > 86399) {
    result = countWithUnit(seconds / 86400, "day") + result;
  }
  return result;
}

std::string uintToString(uint32_t number) {
  return std::to_string(number);
}

uint64_t roundToNextMultiple(uint64_t value, uint32_t multiple) {
  if (multiple == 0 || value % multiple == 0) {
    return value;
  }
  return value + multiple - (value % multiple);
}

std::stringstream& readFromStream(std::stringstream& in, double& token) {
  if (!(in >> token) && std::fpclassify(token) == FP_SUBNORMAL) {
    in.clear();
  }
  return in;
}

bool parseNumber(const std::string& text, double& value) {
  // The grammar is checked here, since strtod would also take infinities,
  // NaN and hexadecimal numbers, and stop quietly at an embedded NUL.
  const size_t n = text.size();
  size_t i = 0;
  // Moves past a run of decimal digits and says how many there were.
  auto skipDigits = [&]() {
    size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    return i - start;
  };
  auto skipSign = [&]() {
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
  };
  skipSign();
  size_t digits = skipDigits();
  if (i < n && text[i] == '.') {
    ++i;
    digits += skipDigits();
  }
  if (digits == 0) {
    return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    skipSign();
    if (skipDigits() == 0) {
      return false;
    }
  }
  if (i != n) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + n) {
    return false;
  }
  // ERANGE also marks results below the normal range, which are numbers.
  if (errno == ERANGE && std::isinf(parsed)) {
    return false;
  }
  value = parsed;
  return true;
}

void splitString(std::vector<std::string>& result, const std::string& input, char split_char) {
  std::istringstream stream(input);
  std::string token;
  while (std::getline(stream, token, split_char)) {
    result.push_back(token);
  }
}

bool checkPositiveIntegers(const std::vector<double>& all_values) {
  for (double value : all_values) {
    if (!isPositiveInteger(value)) {
      return false;
    }
  }
  return true;
}

bool areArraysEqual(std::vector<uint64_t> first, std::vector<uint64_t> second) {
  return first == second;
}

}  // namespace quillmoor
