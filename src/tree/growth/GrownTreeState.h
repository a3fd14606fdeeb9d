#ifndef QUILLMOOR_GROWNTREESTATE_H_
#define QUILLMOOR_GROWNTREESTATE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor {

// What a tree grown in another process must bring, besides its saved node
// arrays, for the whole-forest steps to give the values of a forest grown
// in one process. The Merrow VIM scores each root split from the tree's
// in-bag samples in the order growth left them (an order no saved array
// keeps, and which changes the rounding of the sums), weights a flagged
// split by its node's in-bag size, and permutes with the tree's generator
// as growth left it. The Merrow VIM draws the out-of-bag samples again from
// the tree's seed, and their count checks that draw. For the out-of-bag
// error, the process that grew the tree walks its out-of-bag samples while
// the tree is still at hand, spread over the workers like growth, and sends
// where each one ends: the merging process then adds the terminal values
// without walking a single tree (nor drawing bootstraps, unless the Merrow
// VIM needs them), so trees reduced to their reached terminal nodes (and
// root splits) serve as well as whole ones.
struct GrownTreeState {
  // Per root split node, in increasing node ID: the weighted in-bag split
  // criterion value and the node's in-bag sample count (bootstrap repeats
  // included).
  std::vector<double> root_split_criterion_values;
  std::vector<uint64_t> root_split_inbag_sizes;
  // The tree's generator after growth (and after the split scores, which
  // draw nothing), in the standard text form of the 64-bit Mersenne
  // Twister; empty when the Merrow VIM was not asked for.
  std::string generator_state;
  // Number of out-of-bag samples of the tree's bootstrap.
  uint64_t num_samples_oob = 0;
  // Whether the grower walked the out-of-bag samples; then, in the same
  // order, each out-of-bag sample and the terminal node it reaches.
  bool oob_walked = false;
  std::vector<uint32_t> oob_sampleIDs;
  std::vector<uint32_t> oob_terminal_nodeIDs;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_GROWNTREESTATE_H_
