// The one place where settings are checked against their bounds and the
// data.

#include "common/ForestSettings.h"

#include <sstream>
#include <stdexcept>

namespace quillmoor {

namespace {

// Each end is compared strictly when open and inclusively when closed. NaN fails both comparisons,
// so it lies outside every checked range.
bool within(double value, const Bound& bound) {
  const bool above_lower = bound.lower_open ? value > bound.lower : value >= bound.lower;
  const bool below_upper = bound.upper_open ? value < bound.upper : value <= bound.upper;
  return above_lower && below_upper;
}

void checkBound(double value, const Bound& bound, const char* name) {
  if (!bound.checked || within(value, bound)) {
    return;
  }
  std::ostringstream message;
  message << name;
  // Only atLeast sets an infinite upper end, which would read badly as a range. For lowerOpen(0,
  // 1) the other branch ends the message with "must be in (0, 1]."
  if (bound.upper == std::numeric_limits<double>::infinity()) {
    message << " must be at least " << bound.lower << ".";
  } else {
    message << " must be in " << (bound.lower_open ? "(" : "[") << bound.lower << ", " << bound.upper
            << (bound.upper_open ? ")" : "]") << ".";
  }
  throw std::runtime_error(message.str());
}

}  // namespace

void ForestSettings::checkBounds() const {
// Expands to one checkBound call per declared setting, with its name turned into text for the
// message, so a setting added to either list is checked without a change here.
#define QUILLMOOR_CHECK_SETTING(type, name, default_value, bound, meaning) \
  checkBound(static_cast<double>(name), bound, #name);
  QUILLMOOR_TREE_SETTINGS(QUILLMOOR_CHECK_SETTING)
  QUILLMOOR_FOREST_SETTINGS(QUILLMOOR_CHECK_SETTING)
#undef QUILLMOOR_CHECK_SETTING
}

void checkSettingsAgainstData(uint32_t mtry, const std::vector<double>& sample_fraction, uint64_t num_samples,
    uint64_t num_variables) {
  // The response takes one column: with 11 columns, mtry may be at most 10.
  if (mtry > num_variables - 1) {
    throw std::runtime_error("mtry can not be larger than number of variables in data.");
  }
  // Every later step reads the first entry.
  if (sample_fraction.empty()) {
    throw std::runtime_error("sample_fraction must have at least one entry.");
  }
  // Only the first fraction is tested, even with one per class. With 0.25, 4 samples give exactly
  // 1 and pass, while 3 give 0.75 and throw.
  if (static_cast<double>(num_samples) * sample_fraction[0] < 1) {
    throw std::runtime_error("sample_fraction too small, no observations sampled.");
  }
}

}  // namespace quillmoor
