#include "binding/fillJobs.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quillmoor {

FillJobs::FillJobs(uint32_t num_threads) : num_threads(std::max<uint32_t>(1, num_threads)) {}

void FillJobs::run() {
  // Jobs are taken one at a time, so vectors of very different lengths
  // still keep every thread busy.
  std::atomic<size_t> next{0};
  auto work = [this, &next]() {
    for (size_t job = next++; job < jobs.size(); job = next++) {
      jobs[job]();
    }
  };
  std::vector<std::thread> helpers;
  const size_t num_helpers = std::min<size_t>(num_threads - 1, jobs.size() / 2);
  helpers.reserve(num_helpers);
  for (size_t t = 0; t < num_helpers; ++t) {
    helpers.emplace_back(work);
  }
  work();
  for (auto& helper : helpers) {
    helper.join();
  }
  jobs.clear();
}

}  // namespace quillmoor
