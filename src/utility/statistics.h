#ifndef QUILLMOOR_STATISTICS_H_
#define QUILLMOOR_STATISTICS_H_

#include <cstdint>
#include <vector>

namespace quillmoor {

// Positions 0 .. n-1 sorted by value, ascending or descending.
std::vector<uint64_t> order(const std::vector<double>& x, bool decreasing);

// Average ranks, 1-based.
std::vector<double> rank(const std::vector<double>& x);

// Statistic and split value maxstat leaves when no admissible cut point
// exists; every statistic it finds is at least 0.
constexpr double kNoMaxstat = -1;

void maxstat(const std::vector<double>& scores, const std::vector<double>& x, const std::vector<uint64_t>& indices,
    double& best_maxstat, double& best_split_value, double minprop, double maxprop);

std::vector<uint64_t> numSamplesLeftOfCutpoint(const std::vector<double>& x, const std::vector<uint64_t>& indices);

double maxstatPValueLau92(double b, double minprop, double maxprop);

double maxstatPValueLau94(double b, double minprop, double maxprop, uint64_t N, const std::vector<uint64_t>& m);

double maxstatPValueUnadjusted(double b);

double dstdnorm(double x);

double pstdnorm(double x);

std::vector<double> adjustPvalues(const std::vector<double>& unadjusted_pvalues);

std::vector<double> logrankScores(const std::vector<double>& time, const std::vector<double>& status);

uint64_t binomialCoeff(uint64_t n, uint64_t k);

void sortAndCount(std::vector<uint64_t>& sampleIDs, const std::vector<double>& values, std::vector<double> cutpoints,
    std::vector<uint64_t>& counts);

}  // namespace quillmoor

#endif  // QUILLMOOR_STATISTICS_H_
