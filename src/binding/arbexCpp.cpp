#include "arbexCpp.h"

#include <stdexcept>

namespace quillmoor {

Rcpp::List arbexCpp(uint32_t, std::string, Rcpp::NumericMatrix&, std::vector<std::string>, uint32_t, uint32_t, bool,
    uint32_t, uint32_t, bool, uint32_t, uint32_t, uint32_t, std::vector<std::vector<double>>&, bool,
    std::vector<std::string>&, bool, std::string, bool, Rcpp::List, Rcpp::RawMatrix, bool, bool,
    std::vector<std::string>&, bool, bool, uint32_t, std::vector<double>&, bool, std::vector<double>&, bool, bool,
    std::vector<double>&, double, double, bool, uint32_t, uint32_t, Eigen::SparseMatrix<double>&, bool, bool, bool,
    uint32_t, uint32_t, uint32_t, std::vector<std::vector<uint64_t>>&, bool, double, double, bool,
    std::vector<std::string>) {
  throw std::runtime_error("Training is not available yet in this version of quillmoor.");
}

}  // namespace quillmoor
