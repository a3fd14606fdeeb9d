#ifndef QUILLMOOR_TEXT_H_
#define QUILLMOOR_TEXT_H_

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace quillmoor {

// Words a duration, e.g. "1 hour, 1 minute, 1 seconds".
std::string beautifyTime(uint32_t seconds);

std::string uintToString(uint32_t number);

uint64_t roundToNextMultiple(uint64_t value, uint32_t multiple);

// Reads one double; a subnormal number counts as read.
std::stringstream& readFromStream(std::stringstream& in, double& token);

// Reads the whole of `text` as one decimal number (an optional sign,
// digits with an optional decimal point, an optional exponent), as the
// stream reading above does: a subnormal or an underflow to zero counts as
// read; an overflow, "inf", "nan", hexadecimal, an empty text and trailing
// characters do not. Returns false, with `value` unchanged, for anything
// else.
bool parseNumber(const std::string& text, double& value);

void splitString(std::vector<std::string>& result, const std::string& input, char split_char);

bool checkPositiveIntegers(const std::vector<double>& all_values);

bool areArraysEqual(std::vector<uint64_t> first, std::vector<uint64_t> second);

}  // namespace quillmoor

#endif  // QUILLMOOR_TEXT_H_
