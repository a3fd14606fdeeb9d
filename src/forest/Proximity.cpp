// Proximities counted from terminal nodes, on worker threads. Each row's
// column (or list of nearest rows) is the work of one thread alone, so the
// results do not depend on the number of threads.

#include "forest/Proximity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "common/Host.h"
#include "common/UserInterrupt.h"

namespace quillmoor {

namespace {

// A pool of per-row count buffers of num_rows zeros: one buffer per row at
// a time, so that a thread reuses a buffer (cleared where it was touched)
// instead of allocating num_rows counts for every row.
class CountBuffers {
 public:
  explicit CountBuffers(uint64_t num_rows) : num_rows(num_rows) {}

  // The lock covers only the exchange with the pool; a new buffer is allocated outside it, so
  // threads do not wait for each other's allocation.
  std::vector<uint32_t> take() {
    std::vector<uint32_t> counts;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!spare.empty()) {
        counts.swap(spare.back());
        spare.pop_back();
      }
    }
    // A buffer from the pool already has num_rows entries and is passed on unchanged, so any count
    // left in it would be added to the next row's counts.
    if (counts.size() != num_rows) {
      counts.assign(num_rows, 0);
    }
    return counts;
  }

  // Takes back a buffer whose entries are all zero again.
  void give(std::vector<uint32_t>&& counts) {
    std::lock_guard<std::mutex> lock(mutex);
    spare.push_back(std::move(counts));
  }

 private:
  const uint64_t num_rows;
  std::mutex mutex;
  std::vector<std::vector<uint32_t>> spare;
};

// Rows handed to a worker at a time: few enough that the threads end
// together, many enough that taking the next block costs nothing.
constexpr uint64_t kRowsPerBlock = 16;

// How often the waiting thread asks the host for an interrupt, and how long
// it sleeps between looks at the workers.
constexpr std::chrono::milliseconds kInterruptPollInterval(250);
// The end of the workers is found by looking, not by a signal, so a pass may last about this much
// longer than its work.
constexpr std::chrono::milliseconds kWaitStep(2);

}  // namespace

ProximityCounter::ProximityCounter(uint64_t num_rows, uint64_t num_trees, const std::vector<uint64_t>& terminal_nodeIDs,
    const std::vector<std::vector<bool>>& out_of_bag, uint32_t num_threads)
    : num_rows(num_rows),
      num_trees(num_trees),
      num_threads(std::max<uint32_t>(num_threads, 1)),
      out_of_bag_only(!out_of_bag.empty()) {
  // Row numbers, positions in members and tree counts are stored in 32 bits. The limit also keeps
  // num_rows * num_trees within 64 bits in the size check that follows.
  if (num_rows >= std::numeric_limits<uint32_t>::max() || num_trees >= std::numeric_limits<uint32_t>::max()) {
    throw std::invalid_argument("Proximities are counted for fewer than 2^32 - 1 rows and trees.");
  }
  if (terminal_nodeIDs.size() != num_rows * num_trees) {
    throw std::invalid_argument("The terminal nodes must be one per row and tree.");
  }
  if (out_of_bag_only) {
    if (out_of_bag.size() != num_trees) {
      throw std::invalid_argument("The out-of-bag flags must be given for every tree.");
    }
    for (const auto& flags : out_of_bag) {
      if (flags.size() != num_rows) {
        throw std::invalid_argument("The out-of-bag flags of a tree must be one per row.");
      }
    }
    // One bit per tree, rounded up to whole words: 64 trees need one word, 65 need two.
    words_per_row = (num_trees + 63) / 64;
    out_of_bag_bits.assign(num_rows * words_per_row, 0);
    for (uint64_t t = 0; t < num_trees; ++t) {
      for (uint64_t i = 0; i < num_rows; ++i) {
        if (out_of_bag[t][i]) {
          // Tree 70 of a row is bit 6 of its word 1. Keeping a row's bits together lets pairTrees
          // compare two rows word by word.
          out_of_bag_bits[i * words_per_row + t / 64] |= uint64_t{1} << (t % 64);
        }
      }
    }
  }

  members.assign(num_rows * num_trees, 0);
  // The zeros matter: a row in the bag is not visited below and keeps the empty range [0, 0), so
  // countRow finds nothing for it in that tree.
  node_begin.assign(num_rows * num_trees, 0);
  node_end.assign(num_rows * num_trees, 0);
  // Each tree writes only its own num_rows entries of the three arrays, so the threads need no
  // lock.
  forEachItem(num_trees, [&](uint64_t t) {
    const uint64_t* nodes = terminal_nodeIDs.data() + t * num_rows;
    uint32_t* tree_members = members.data() + t * num_rows;
    uint64_t count = 0;
    for (uint64_t i = 0; i < num_rows; ++i) {
      if (!out_of_bag_only || out_of_bag[t][i]) {
        tree_members[count++] = static_cast<uint32_t>(i);
      }
    }
    // Sorting by node puts the rows of one node side by side. With nodes 5, 3, 5, 3 for rows 0 to
    // 3 the order is 1, 3, 0, 2.
    std::sort(tree_members, tree_members + count,
        [nodes](uint32_t a, uint32_t b) { return nodes[a] != nodes[b] ? nodes[a] < nodes[b] : a < b; });
    uint64_t begin = 0;
    // Finds each run of equal nodes and gives its bounds to all rows in it. In the order 1, 3, 0,
    // 2 from above, rows 1 and 3 get [0, 2) and rows 0 and 2 get [2, 4).
    while (begin < count) {
      uint64_t end = begin + 1;
      while (end < count && nodes[tree_members[end]] == nodes[tree_members[begin]]) {
        ++end;
      }
      for (uint64_t position = begin; position < end; ++position) {
        node_begin[t * num_rows + tree_members[position]] = static_cast<uint32_t>(begin);
        node_end[t * num_rows + tree_members[position]] = static_cast<uint32_t>(end);
      }
      begin = end;
    }
  });
}

// Workers draw blocks from a shared counter while the calling thread sleeps and polls. fn runs on
// several threads at once, so it may write only to places that belong to its item. On an error or
// interrupt some items stay undone and the call throws, so results are complete only after a
// normal return.
template <typename Fn>
void ProximityCounter::forEachItem(uint64_t num_items, const Fn& fn) const {
  std::atomic<uint64_t> next_block(0);
  std::atomic<bool> stop(false);
  std::mutex error_mutex;
  std::exception_ptr error;
  std::atomic<uint32_t> finished(0);
  const uint64_t num_blocks = (num_items + kRowsPerBlock - 1) / kRowsPerBlock;
  auto work = [&]() {
    try {
      // The stop flag is looked at between blocks, so a worker still completes the block it has
      // begun.
      for (uint64_t block = next_block++; block < num_blocks && !stop; block = next_block++) {
        const uint64_t end = std::min(num_items, (block + 1) * kRowsPerBlock);
        for (uint64_t item = block * kRowsPerBlock; item < end; ++item) {
          fn(item);
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) {
        error = std::current_exception();
      }
      stop = true;
    }
    // Stands outside the try block so that a failed worker is counted too; otherwise the calling
    // thread would wait forever.
    ++finished;
  };

  // No more threads than blocks are started: 40 items make 3 blocks and thus at most 3 workers.
  // With no items one worker starts and ends at once.
  const uint32_t num_workers =
      static_cast<uint32_t>(std::min<uint64_t>(num_threads, std::max<uint64_t>(num_blocks, 1)));
  std::vector<std::thread> workers;
  workers.reserve(num_workers);
  bool interrupted = false;
  try {
    for (uint32_t w = 0; w < num_workers; ++w) {
      workers.emplace_back(work);
    }
    // Only the calling thread may ask the host; the workers see the stop flag.
    auto last_poll = std::chrono::steady_clock::now();
    while (finished < num_workers) {
      std::this_thread::sleep_for(kWaitStep);
      const auto now = std::chrono::steady_clock::now();
      if (now - last_poll >= kInterruptPollInterval) {
        last_poll = now;
        if (!interrupted && host().interruptRequested()) {
          interrupted = true;
          stop = true;
        }
      }
    }
  } catch (...) {
    // The workers use this function's local variables by reference, so they must be stopped and
    // joined before the exception leaves it.
    stop = true;
    for (auto& worker : workers) {
      worker.join();
    }
    throw;
  }
  for (auto& worker : workers) {
    worker.join();
  }
  // A worker's error takes precedence over an interrupt that arrived in the same pass.
  if (error) {
    std::rethrow_exception(error);
  }
  if (interrupted) {
    throw UserInterrupt();
  }
}

// counts must hold num_rows zeros on entry. The caller clears the entries listed in touched
// afterwards, which is cheaper than clearing the whole buffer when a row shares nodes with few
// others.
void ProximityCounter::countRow(uint64_t row, std::vector<uint32_t>& counts, std::vector<uint32_t>& touched) const {
  for (uint64_t t = 0; t < num_trees; ++t) {
    const uint64_t slot = t * num_rows + row;
    const uint32_t* tree_members = members.data() + t * num_rows;
    for (uint32_t position = node_begin[slot]; position < node_end[slot]; ++position) {
      const uint32_t other = tree_members[position];
      if (counts[other]++ == 0) {
        touched.push_back(other);
      }
    }
  }
}

uint32_t ProximityCounter::pairTrees(uint64_t i, uint64_t j) const {
  if (!out_of_bag_only) {
    return static_cast<uint32_t>(num_trees);
  }
  const uint64_t* a = out_of_bag_bits.data() + i * words_per_row;
  const uint64_t* b = out_of_bag_bits.data() + j * words_per_row;
  uint32_t both = 0;
  for (uint64_t w = 0; w < words_per_row; ++w) {
    // A bit survives the AND only if the tree has both rows out of bag, so the number of set bits
    // is the number of such trees.
    both += static_cast<uint32_t>(__builtin_popcountll(a[w] & b[w]));
  }
  return both;
}

void ProximityCounter::dense(double* result) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CountBuffers buffers(num_rows);
  forEachItem(num_rows, [&](uint64_t i) {
    std::vector<uint32_t> counts = buffers.take();
    std::vector<uint32_t> touched;
    countRow(i, counts, touched);
    double* column = result + i * num_rows;
    if (out_of_bag_only) {
      // All rows are visited, not just the touched ones, because two cases without a shared node
      // differ: 0 when some tree has both rows out of bag, NaN when none has.
      for (uint64_t j = 0; j < num_rows; ++j) {
        const uint32_t trees = pairTrees(i, j);
        column[j] = trees == 0 ? nan : static_cast<double>(counts[j]) / trees;
      }
    } else {
      std::fill(column, column + num_rows, 0.0);
      for (uint32_t j : touched) {
        column[j] = static_cast<double>(counts[j]) / static_cast<double>(num_trees);
      }
    }
    // Set last, as a row that is never out of bag would otherwise have NaN on the diagonal.
    column[i] = 1.0;
    for (uint32_t j : touched) {
      counts[j] = 0;
    }
    // If the work on a row throws, this is not reached and the buffer is dropped, so a buffer with
    // leftover counts never enters the pool.
    buffers.give(std::move(counts));
  });
}

void ProximityCounter::nearest(uint64_t k, std::vector<uint64_t>& index, std::vector<double>& proximity) const {
  // Slots that are not filled below keep these values, which mark missing neighbours.
  index.assign(num_rows * k, kNoRow);
  proximity.assign(num_rows * k, std::numeric_limits<double>::quiet_NaN());
  CountBuffers buffers(num_rows);
  forEachItem(num_rows, [&](uint64_t i) {
    std::vector<uint32_t> counts = buffers.take();
    std::vector<uint32_t> touched;
    countRow(i, counts, touched);
    std::vector<std::pair<double, uint32_t>> candidates;
    candidates.reserve(touched.size());
    for (uint32_t j : touched) {
      if (j != i) {
        // The divisor cannot be zero: j was touched, so at least one tree that counts for the pair
        // put both rows in one node. Sharing a node in 3 of 12 such trees gives 0.25.
        candidates.emplace_back(static_cast<double>(counts[j]) / pairTrees(i, j), j);
      }
      // Clears the row's own count as well, though the row is no candidate for itself.
      counts[j] = 0;
    }
    const uint64_t found = std::min<uint64_t>(k, candidates.size());
    // Only the first found places need to be in order, which spares a full sort when k is small.
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(found), candidates.end(),
        [](const std::pair<double, uint32_t>& a, const std::pair<double, uint32_t>& b) {
          // Ties fall to the lower row number, so the outcome does not depend on the order in
          // which countRow touched the rows.
          return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
    for (uint64_t r = 0; r < found; ++r) {
      proximity[r * num_rows + i] = candidates[r].first;
      index[r * num_rows + i] = candidates[r].second;
    }
    buffers.give(std::move(counts));
  });
}

}  // namespace quillmoor
