#ifndef QUILLMOOR_FILLJOBS_H_
#define QUILLMOOR_FILLJOBS_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace quillmoor {

// Filling R vectors that were allocated on R's thread: for a large forest
// this is mostly the first touch of fresh pages, which several threads take
// in parallel. Each job writes vectors of its own and makes no R call, so
// the result does not depend on which thread runs it.
class FillJobs {
 public:
  explicit FillJobs(uint32_t num_threads);

  void add(std::function<void()> job) { jobs.push_back(std::move(job)); }

  // Runs the jobs added so far on up to num_threads threads, this one taking
  // part, and forgets them.
  void run();

 private:
  uint32_t num_threads;
  std::vector<std::function<void()>> jobs;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_FILLJOBS_H_
