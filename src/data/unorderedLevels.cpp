/*
 * Checks the named columns one after another over all rows and stops at the first that cannot
 * serve as an unordered categorical variable, returning a message that names it.
 */
#include "data/unorderedLevels.h"

#include "common/globals.h"
#include "utility/text.h"

namespace quillmoor {

std::string checkUnorderedVariables(const Data& data, const std::vector<std::string>& unordered_variable_names) {
  const uint64_t num_rows = data.getNumRows();
  std::vector<uint64_t> sampleIDs(num_rows);
  for (uint64_t i = 0; i < num_rows; ++i) {
    sampleIDs[i] = i;
  }

  for (const std::string& name : unordered_variable_names) {
    const uint64_t varID = data.getVariableID(name);
    std::vector<double> all_values;
    data.getAllValues(all_values, sampleIDs, varID, 0, num_rows);

    // The size is taken as the number of levels. This test comes first, so a column failing both
    // gets the level message.
    if (all_values.size() > MAX_UNORDERED_LEVELS) {
      return "Too many levels in unordered categorical variable " + name + ". Only " +
             uintToString(MAX_UNORDERED_LEVELS) + " levels allowed on this system.";
    }
    if (!checkPositiveIntegers(all_values)) {
      return "Not all values in unordered categorical variable " + name + " are positive integers.";
    }
  }
  return "";
}

}  // namespace quillmoor
