// Time and memory of Data::sort on a 100,000 x 100 matrix of doubles.
//
// Columns alternate between few distinct values (2 to 50 levels), a rounded
// range (about 1,000 levels) and continuous values (all distinct). Reports
// the wall time of sort(), the bytes of value_index and unique_values
// computed from their sizes, and the process's peak resident set (VmHWM)
// before and after sorting.
//
// Usage: bench_sort [num_rows] [num_cols] [seed]

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "data/DataDouble.h"

namespace {

// Peak resident set size of this process in kB, from /proc/self/status.
long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t num_rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const uint64_t num_cols = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 42;

  std::vector<std::string> names;
  for (uint64_t c = 0; c < num_cols; ++c) {
    names.push_back("x" + std::to_string(c));
  }
  quillmoor::DataDouble data(names, num_rows, num_cols);

  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  bool error = false;
  for (uint64_t c = 0; c < num_cols; ++c) {
    const uint64_t kind = c % 3;
    const uint64_t levels = 2 + (c * 7) % 49;
    for (uint64_t r = 0; r < num_rows; ++r) {
      double value = uniform(random);
      if (kind == 0) {
        value = static_cast<double>(static_cast<uint64_t>(value * levels));
      } else if (kind == 1) {
        value = static_cast<double>(static_cast<uint64_t>(value * 1000)) / 10.0;
      }
      data.set(c, r, value, error);
    }
  }

  const long rss_before_kb = peakRssKb();
  const auto start = std::chrono::steady_clock::now();
  data.sort();
  const auto stop = std::chrono::steady_clock::now();
  const long rss_after_kb = peakRssKb();

  uint64_t unique_total = 0;
  for (uint64_t c = 0; c < num_cols; ++c) {
    unique_total += data.getNumUniqueValues(c);
  }
  const double index_bytes = static_cast<double>(num_rows * num_cols * sizeof(uint32_t));
  const double unique_bytes =
      static_cast<double>(unique_total * sizeof(double) + num_cols * sizeof(std::vector<double>));
  const double data_bytes = static_cast<double>(num_rows * num_cols * sizeof(double));
  const double seconds = std::chrono::duration<double>(stop - start).count();

  std::cout << "matrix: " << num_rows << " x " << num_cols << " doubles (" << mib(data_bytes) << " MiB)\n";
  std::cout << "sort(): " << seconds << " s\n";
  std::cout << "distinct values: " << unique_total << " in total, max per column " << data.getMaxUniqueCount() << "\n";
  std::cout << "value_index: " << mib(index_bytes) << " MiB\n";
  std::cout << "unique_values: " << mib(unique_bytes) << " MiB\n";
  std::cout << "peak RSS (VmHWM) before sort: " << rss_before_kb / 1024.0 << " MiB, after: " << rss_after_kb / 1024.0
            << " MiB, growth: " << (rss_after_kb - rss_before_kb) / 1024.0 << " MiB\n";
  return 0;
}
