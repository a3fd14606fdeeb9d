// Workers and progress: the worker threads of a phase, the loop each runs
// over its range, the calling thread's wait with progress lines and
// interrupt polls, and the transport of a worker's error to the caller.

#include "forest/Forest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <sstream>
#include <thread>
#include <utility>

#include "common/Host.h"
#include "utility/text.h"

namespace quillmoor {

namespace {

// How often the waiting thread asks the host for an interrupt while no
// worker reports: short enough that Ctrl-C or a time limit is felt at once.
constexpr std::chrono::milliseconds kInterruptPollInterval(250);

// Seconds of a steady-clock duration, truncated.
uint64_t wholeSeconds(std::chrono::steady_clock::duration duration) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count() / 1000000000);
}

}  // namespace

// Starts num_threads workers, waits in showProgress until they are through, joins them and
// rethrows the first recorded error. An interrupt alone raises nothing here: it stays visible in
// interrupted and stopped_workers. progress is not reset, so counting goes on from the value it
// holds on entry.
void Forest::runWorkers(const std::string& operation, uint64_t max_progress,
    const std::function<void(uint32_t)>& worker_entry) {
  {
    // The per-phase state must be reset before the first thread starts, since a quick worker may
    // finish or fail before the wait begins.
    std::lock_guard<std::mutex> lock(progress_mutex);
    finished_workers = 0;
    worker_error = nullptr;
  }

  std::vector<std::thread> workers;
  workers.reserve(num_threads);
  auto join_all = [&workers]() {
    for (auto& worker : workers) {
      worker.join();
    }
  };

  try {
    for (uint32_t t = 0; t < num_threads; ++t) {
      workers.emplace_back(worker_entry, t);
    }
    showProgress(operation, max_progress);
  } catch (...) {
    // Reached when a thread cannot be started or the wait throws. The flag makes running workers
    // stop after their current unit; joining is required before unwinding, because destroying a
    // joinable std::thread ends the process.
    interrupted = true;
    join_all();
    throw;
  }
  join_all();

  // No lock is needed here: after the joins no worker can still write worker_error.
  if (worker_error) {
    std::rethrow_exception(worker_error);
  }
}

void Forest::showProgress(const std::string& operation, uint64_t max_progress) {
  using clock = std::chrono::steady_clock;
  const auto start_time = clock::now();
  auto last_report_time = start_time;

  std::unique_lock<std::mutex> lock(progress_mutex);
  // The second condition ends the wait when workers stop early, after an error or an interrupt,
  // and progress never reaches max_progress. Both counts are read under the lock, so a change
  // cannot slip in between the test and the wait.
  while (progress < max_progress && finished_workers < num_threads) {
    // Waking on a timer too, not only when a unit of work finishes: one
    // long tree must not keep the user's interrupt unnoticed.
    progress_signal.wait_for(lock, kInterruptPollInterval);

    // The host is asked on the calling thread only, and no more once the flag is set. The loop
    // then keeps waiting until the workers have noticed the flag and counted themselves finished.
    if (!interrupted && host().interruptRequested()) {
      interrupted = true;
    }

    // With no unit done the share would be 0 and the estimate in progressLine would divide by it.
    if (finished_workers >= num_threads || progress == 0) {
      continue;
    }

    const auto now = clock::now();
    // Truncated seconds must exceed 30, so lines come at least 31 seconds apart and a short phase
    // prints none.
    if (wholeSeconds(now - last_report_time) > 30) {
      if (log_stream != nullptr) {
        double relative_progress = static_cast<double>(progress) / static_cast<double>(max_progress);
        *log_stream << progressLine(operation, relative_progress, wholeSeconds(now - start_time)) << std::endl;
      }
      last_report_time = now;
    }
  }
}

std::string Forest::progressLine(const std::string& operation, double relative_progress, uint64_t elapsed_seconds) {
  auto percent = static_cast<uint64_t>(std::round(100 * relative_progress));
  // Assumes the remaining work runs at the average speed so far: 60 seconds at a share of 0.25
  // give 60 * (4 - 1) = 180 seconds. The share must be above zero.
  auto remaining = static_cast<uint32_t>(static_cast<double>(elapsed_seconds) * (1 / relative_progress - 1));
  std::ostringstream line;
  line << operation << " Progress: " << percent << "%. Estimated remaining time: " << beautifyTime(remaining) << ".";
  return line.str();
}

void Forest::growTreesInThread(uint32_t thread_idx, std::vector<double>* variable_importance,
    std::atomic<uint64_t>* next_tree) {
  // Only the split scores of the Merrow VIM read a grown tree's sample and
  // node ranges; without them the trees give that memory back at once.
  const bool keep_sample_ranges = isMerrowFamily(tree_settings.importance_mode);
  const auto grow_tree = [this, variable_importance, keep_sample_ranges](uint64_t tree_idx) {
    trees[tree_idx]->grow(variable_importance);
    if (!keep_sample_ranges) {
      trees[tree_idx]->releaseSampleRanges();
    }
  };
  // With a shared counter, workers take the next ungrown tree whenever they are free, which evens
  // out trees of unequal cost; without one, each keeps to its fixed range.
  if (next_tree != nullptr) {
    workOnQueue(*next_tree, num_trees, grow_tree);
  } else {
    workOnRange(thread_idx, thread_tree_ranges, grow_tree);
  }
}

void Forest::predictTreesInThread(uint32_t thread_idx, const Data* prediction_data, bool oob_prediction) {
  workOnRange(thread_idx, thread_tree_ranges, [this, prediction_data, oob_prediction](uint64_t tree_idx) {
    trees[tree_idx]->predict(prediction_data, oob_prediction);
  });
}

void Forest::predictInternalInThread(uint32_t thread_idx) {
  std::vector<uint32_t> sample_ranges;
  // The split takes the first and last sample index, both inclusive, while the boundaries it
  // yields are read as half-open ranges by workOnRange.
  equalSplit(sample_ranges, 0, static_cast<uint32_t>(num_samples - 1), num_threads);
  workOnRange(thread_idx, sample_ranges, [this](uint64_t sample_idx) { predictInternal(sample_idx); });
}

void Forest::predictBlocksInThread(std::atomic<uint64_t>& next_block, uint64_t block_size) {
  // Rounds up so that a partial last block counts: 1000 samples in blocks of 256 make 4 blocks,
  // the last starting at 768 with 232 rows. block_size must not be zero.
  const uint64_t num_blocks = (num_samples + block_size - 1) / block_size;
  std::vector<uint64_t> rows;
  std::vector<uint64_t> terminal_nodeIDs;
  // One walk per worker: its buffers are reused for every block and tree.
  PredictionWalk walk(data.get());
  workOnQueue(next_block, num_blocks, [&](uint64_t block) {
    const uint64_t first = block * block_size;
    const uint64_t count = std::min(block_size, num_samples - first);
    rows.resize(count);
    terminal_nodeIDs.resize(count);
    std::iota(rows.begin(), rows.end(), first);
    for (uint64_t tree_idx = 0; tree_idx < num_trees; ++tree_idx) {
      // A block runs through the whole forest, so the flag is checked per tree as well. Returning
      // skips predictInternal for rows that lack some trees' values; workOnUnits then sees the
      // same flag and does not count the block.
      if (interrupted) {
        return;
      }
      walk.pack(*trees[tree_idx]);
      walk.walkRange(first, count, terminal_nodeIDs.data());
      addTreeValues(tree_idx, rows.data(), count, terminal_nodeIDs.data());
    }
    // Only after the last tree has added its values are the rows of the block turned into
    // predictions.
    for (uint64_t row = first; row < first + count; ++row) {
      predictInternal(row);
    }
  });
}

// Gives the worker's samples as a half-open range, or the empty range 0, 0 when there are no
// samples or fewer ranges than threads. The zero check keeps num_samples - 1 from wrapping around.
std::pair<uint64_t, uint64_t> Forest::oobSampleRange(uint32_t thread_idx) const {
  std::vector<uint32_t> sample_ranges;
  if (num_samples != 0) {
    equalSplit(sample_ranges, 0, static_cast<uint32_t>(num_samples - 1), num_threads);
  }
  const bool has_range = static_cast<uint64_t>(thread_idx) + 1 < sample_ranges.size();
  return {has_range ? sample_ranges[thread_idx] : 0, has_range ? sample_ranges[thread_idx + 1] : 0};
}

// Splits the work by sample instead of by tree: each worker goes through all trees but handles
// only out-of-bag samples in its own range. The ranges do not overlap, so the counts per sample
// are raised without a lock.
void Forest::addOobValuesInThread(uint32_t thread_idx, const std::vector<GrownTreeState>* walked) {
  const auto [begin, end] = oobSampleRange(thread_idx);
  // Every worker counts every tree as one unit of its progress.
  const std::vector<uint32_t> all_trees{0, static_cast<uint32_t>(num_trees)};
  std::vector<uint64_t> rows;
  std::vector<uint64_t> terminal_nodeIDs;
  PredictionWalk walk(data.get());
  // Index 0 is passed rather than thread_idx because all_trees holds a single range. Progress
  // therefore adds up to num_threads * num_trees units over all workers.
  workOnRange(0, all_trees, [&](uint64_t tree_idx) {
    rows.clear();
    terminal_nodeIDs.clear();
    if (walked != nullptr) {
      // Terminal nodes found where the tree grew.
      const GrownTreeState& state = (*walked)[tree_idx];
      for (uint64_t k = 0; k < state.oob_sampleIDs.size(); ++k) {
        const uint64_t sampleID = state.oob_sampleIDs[k];
        // oob_sampleIDs and oob_terminal_nodeIDs run in parallel, so the kept sample and its node
        // must be pushed together.
        if (sampleID >= begin && sampleID < end) {
          rows.push_back(sampleID);
          terminal_nodeIDs.push_back(state.oob_terminal_nodeIDs[k]);
        }
      }
    } else {
      const Tree& tree = *trees[tree_idx];
      const auto& oob_sampleIDs = tree.getOobSampleIDs();
      for (uint64_t k = 0; k < tree.getNumSamplesOob(); ++k) {
        const uint64_t sampleID = oob_sampleIDs[k];
        if (sampleID >= begin && sampleID < end) {
          rows.push_back(sampleID);
        }
      }
      // Packing a tree is skipped when none of its out-of-bag samples fall in this worker's range.
      if (!rows.empty()) {
        terminal_nodeIDs.resize(rows.size());
        walk.pack(tree);
        walk.walkRows(rows.data(), rows.size(), terminal_nodeIDs.data());
      }
    }
    if (rows.empty()) {
      return;
    }
    addTreeValues(tree_idx, rows.data(), rows.size(), terminal_nodeIDs.data());
    for (uint64_t sampleID : rows) {
      ++oob_tree_counts[sampleID];
    }
  });
}

void Forest::computeSplitCriterionValuesInThread(uint32_t thread_idx) {
  workOnRange(thread_idx, thread_tree_ranges,
      [this](uint64_t tree_idx) { trees[tree_idx]->computeSplitCriterionValues(); });
}

void Forest::computeOOBSplitCriterionValuesInThread(uint32_t thread_idx) {
  workOnRange(thread_idx, thread_tree_ranges,
      [this](uint64_t tree_idx) { trees[tree_idx]->computeOOBSplitCriterionValues(); });
}

// Every tree of the range is handed the same importance vector, and no lock is taken around it
// here.
void Forest::computeTreeImportanceInThread(uint32_t thread_idx, std::vector<double>& importance) {
  workOnRange(thread_idx, thread_tree_ranges,
      [this, &importance](uint64_t tree_idx) { trees[tree_idx]->computeMWImportance(importance); });
}

void Forest::workOnRange(uint32_t thread_idx, const std::vector<uint32_t>& ranges,
    const std::function<void(uint64_t)>& unit_of_work) {
  // Widening thread_idx before adding 1 avoids wraparound. A thread beyond the last range gets 0
  // to 0, does no unit and still reports itself finished.
  const bool has_range = static_cast<uint64_t>(thread_idx) + 1 < ranges.size();
  uint64_t next = has_range ? ranges[thread_idx] : 0;
  const uint64_t end = has_range ? ranges[thread_idx + 1] : 0;
  workOnUnits(
      [&next, end](uint64_t& unit) {
        unit = next++;
        return unit < end;
      },
      unit_of_work);
}

void Forest::workOnQueue(std::atomic<uint64_t>& next_unit, uint64_t num_units,
    const std::function<void(uint64_t)>& unit_of_work) {
  workOnUnits(
      [&next_unit, num_units](uint64_t& unit) {
        // Relaxed order is enough, as the counter only has to give out each number once. It runs
        // past num_units, by one for each worker that finds the queue empty, so it is no measure
        // of finished work.
        unit = next_unit.fetch_add(1, std::memory_order_relaxed);
        return unit < num_units;
      },
      unit_of_work);
}

// The loop shared by ranges and queues. Whatever ends it, the worker adds itself to
// finished_workers exactly once, which showProgress relies on to return.
void Forest::workOnUnits(const std::function<bool(uint64_t&)>& take_unit,
    const std::function<void(uint64_t)>& unit_of_work) {
  bool stopped = false;
  try {
    uint64_t unit = 0;
    while (take_unit(unit)) {
      unit_of_work(unit);
      // Tested after the unit and before it is counted, so a unit during which the flag was raised
      // does not add to progress.
      if (interrupted) {
        stopped = true;
        break;
      }
      std::lock_guard<std::mutex> lock(progress_mutex);
      ++progress;
      progress_signal.notify_one();
    }
  } catch (...) {
    // Must come before finished_workers is raised, and without progress_mutex held, since
    // recordWorkerError locks it itself. Letting the exception leave the thread would end the
    // process.
    recordWorkerError(std::current_exception());
  }

  std::lock_guard<std::mutex> lock(progress_mutex);
  if (stopped) {
    ++stopped_workers;
  }
  ++finished_workers;
  progress_signal.notify_one();
}

void Forest::recordWorkerError(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(progress_mutex);
  // Only the first error is kept; later ones are often just consequences. Setting interrupted
  // makes the other workers stop too.
  if (!worker_error) {
    worker_error = std::move(error);
  }
  interrupted = true;
}

}  // namespace quillmoor
