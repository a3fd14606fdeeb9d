#include "binding/listAccess.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "binding/fillJobs.h"

namespace quillmoor {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& what) {
  throw std::runtime_error("Saved forest element " + name + " " + what + ".");
}

// The counts or IDs among `n` values; false, with `result` unfinished, if
// one of them is not a count or ID.
bool countsFrom(const int* values, R_xlen_t n, std::vector<uint64_t>& result) {
  result.resize(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (values[i] == NA_INTEGER || values[i] < 0) {
      return false;
    }
    result[i] = static_cast<uint64_t>(values[i]);
  }
  return true;
}

bool countsFrom(const double* values, R_xlen_t n, std::vector<uint64_t>& result) {
  result.resize(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    // Truncation toward zero; the bound keeps the conversion defined.
    if (!(values[i] > -1.0 && values[i] < 18446744073709551616.0)) {
      return false;
    }
    result[i] = static_cast<uint64_t>(values[i]);
  }
  return true;
}

void doublesFrom(const double* values, R_xlen_t n, std::vector<double>& result) {
  result.assign(values, values + n);
}

void doublesFrom(const int* values, R_xlen_t n, std::vector<double>& result) {
  result.resize(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    result[i] = values[i] == NA_INTEGER ? NAN : static_cast<double>(values[i]);
  }
}

// Converting many R vectors into engine vectors. The types are checked and
// the data pointers taken here, on R's thread (an R call may run R code);
// the values are converted by up to num_threads threads (FillJobs), one
// job per vector, each into its own engine vector. For a large saved forest
// the conversion is mostly the first touch of fresh pages, which several
// threads take in parallel. A value that is not a count or ID is refused
// by run(), on R's thread.
class VectorReads {
 public:
  VectorReads(uint32_t num_threads, const std::string& name) : jobs(num_threads), name(name) {}

  void read(SEXP x, std::vector<uint64_t>& out) {
    const R_xlen_t n = Rf_xlength(x);
    if (TYPEOF(x) == INTSXP) {
      queueCounts(INTEGER(x), n, out);
    } else if (TYPEOF(x) == REALSXP) {
      queueCounts(REAL(x), n, out);
    } else {
      refuse(name, "is not numeric");
    }
  }

  void read(SEXP x, std::vector<double>& out) {
    const R_xlen_t n = Rf_xlength(x);
    if (TYPEOF(x) == REALSXP) {
      queueDoubles(REAL(x), n, out);
    } else if (TYPEOF(x) == INTSXP || TYPEOF(x) == LGLSXP) {
      // R's NA_LOGICAL is NA_INTEGER, and both hold 4-byte ints.
      queueDoubles(TYPEOF(x) == INTSXP ? INTEGER(x) : LOGICAL(x), n, out);
    } else {
      refuse(name, "is not numeric");
    }
  }

  void run() {
    jobs.run();
    if (invalid) {
      refuse(name, "holds a value that is not a count or ID");
    }
  }

 private:
  template <typename T>
  void queueCounts(const T* values, R_xlen_t n, std::vector<uint64_t>& out) {
    jobs.add([this, values, n, &out]() {
      if (!countsFrom(values, n, out)) {
        invalid = true;
      }
    });
  }

  template <typename T>
  void queueDoubles(const T* values, R_xlen_t n, std::vector<double>& out) {
    jobs.add([values, n, &out]() { doublesFrom(values, n, out); });
  }

  FillJobs jobs;
  const std::string& name;
  std::atomic<bool> invalid{false};
};

// One vector, converted on this thread.
template <typename T>
std::vector<T> readVector(SEXP x, const std::string& name) {
  std::vector<T> result;
  VectorReads reads(1, name);
  reads.read(x, result);
  reads.run();
  return result;
}

std::vector<uint64_t> toCounts(SEXP x, const std::string& name) {
  return readVector<uint64_t>(x, name);
}

std::vector<double> toDoubles(SEXP x, const std::string& name) {
  return readVector<double>(x, name);
}

SEXP requireList(SEXP x, const std::string& name) {
  if (TYPEOF(x) != VECSXP) {
    refuse(name, "is not a list");
  }
  return x;
}

// A list of vectors, converted on up to num_threads threads.
template <typename T>
std::vector<std::vector<T>> readVectorList(const Rcpp::List& list, const std::string& name, uint32_t num_threads) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<std::vector<T>> result(Rf_xlength(x));
  VectorReads reads(num_threads, name);
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    reads.read(VECTOR_ELT(x, i), result[i]);
  }
  reads.run();
  return result;
}

// A list (per tree) of lists of vectors, converted on up to num_threads
// threads.
template <typename T>
std::vector<std::vector<std::vector<T>>> readNestedVectorLists(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<std::vector<std::vector<T>>> result(Rf_xlength(x));
  VectorReads reads(num_threads, name);
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    SEXP inner = requireList(VECTOR_ELT(x, i), name);
    result[i].resize(Rf_xlength(inner));
    for (R_xlen_t k = 0; k < Rf_xlength(inner); ++k) {
      reads.read(VECTOR_ELT(inner, k), result[i][k]);
    }
  }
  reads.run();
  return result;
}

// Whether every one of `n` values is one that countsFrom converts.
bool allCountValues(const int* values, R_xlen_t n) {
  for (R_xlen_t i = 0; i < n; ++i) {
    if (values[i] == NA_INTEGER || values[i] < 0) {
      return false;
    }
  }
  return true;
}

bool allCountValues(const double* values, R_xlen_t n) {
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!(values[i] > -1.0 && values[i] < 18446744073709551616.0)) {
      return false;
    }
  }
  return true;
}

// The vectors of a list in the order the readers queue them: VectorReads
// refuses a vector of the wrong type when it is queued, a value that is not
// a count once all are queued; so do these checks, over the vectors given.
void checkVectorType(SEXP x, const std::string& name, bool counts) {
  const bool numeric = TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP || (!counts && TYPEOF(x) == LGLSXP);
  if (!numeric) {
    refuse(name, "is not numeric");
  }
}

void checkVectors(const std::vector<SEXP>& vectors, const std::string& name, bool counts) {
  for (SEXP x : vectors) {
    checkVectorType(x, name, counts);
  }
  if (!counts) {
    return;
  }
  for (SEXP x : vectors) {
    const bool valid =
        TYPEOF(x) == INTSXP ? allCountValues(INTEGER(x), Rf_xlength(x)) : allCountValues(REAL(x), Rf_xlength(x));
    if (!valid) {
      refuse(name, "holds a value that is not a count or ID");
    }
  }
}

R_xlen_t checkVectorList(const Rcpp::List& list, const std::string& name, bool counts) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<SEXP> vectors;
  vectors.reserve(Rf_xlength(x));
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    vectors.push_back(VECTOR_ELT(x, i));
  }
  checkVectors(vectors, name, counts);
  return Rf_xlength(x);
}

}  // namespace

R_xlen_t checkCountLists(const Rcpp::List& list, const std::string& name) {
  return checkVectorList(list, name, true);
}

R_xlen_t checkDoubleLists(const Rcpp::List& list, const std::string& name) {
  return checkVectorList(list, name, false);
}

R_xlen_t checkChildNodeIDs(const Rcpp::List& list, const std::string& name) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<SEXP> vectors;
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    SEXP inner = requireList(VECTOR_ELT(x, i), name);
    for (R_xlen_t k = 0; k < Rf_xlength(inner); ++k) {
      // The type before the next tree's list, as readChildNodeIDs checks.
      checkVectorType(VECTOR_ELT(inner, k), name, true);
      vectors.push_back(VECTOR_ELT(inner, k));
    }
  }
  checkVectors(vectors, name, true);
  return Rf_xlength(x);
}

void readCountsEntry(SEXP vector, std::vector<uint64_t>& out) {
  if (TYPEOF(vector) == INTSXP) {
    countsFrom(INTEGER(vector), Rf_xlength(vector), out);
  } else {
    countsFrom(REAL(vector), Rf_xlength(vector), out);
  }
}

void readDoublesEntry(SEXP vector, std::vector<double>& out) {
  if (TYPEOF(vector) == REALSXP) {
    doublesFrom(REAL(vector), Rf_xlength(vector), out);
  } else {
    doublesFrom(TYPEOF(vector) == INTSXP ? INTEGER(vector) : LOGICAL(vector), Rf_xlength(vector), out);
  }
}

bool hasElement(const Rcpp::List& list, const std::string& name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) {
    return false;
  }
  for (R_xlen_t i = 0; i < Rf_xlength(names); ++i) {
    if (name == CHAR(STRING_ELT(names, i))) {
      return true;
    }
  }
  return false;
}

SEXP getElement(const Rcpp::List& list, const std::string& name) {
  // Rcpp raises "Index out of bounds: [index='<name>']." for a missing name.
  return list[name];
}

uint64_t readCount(const Rcpp::List& list, const std::string& name) {
  std::vector<uint64_t> values = toCounts(getElement(list, name), name);
  if (values.size() != 1) {
    refuse(name, "is not a single number");
  }
  return values[0];
}

std::vector<double> readDoubles(const Rcpp::List& list, const std::string& name) {
  return toDoubles(getElement(list, name), name);
}

std::vector<uint64_t> readCounts(const Rcpp::List& list, const std::string& name) {
  return toCounts(getElement(list, name), name);
}

std::vector<bool> readFlags(const Rcpp::List& list, const std::string& name) {
  SEXP x = getElement(list, name);
  if (TYPEOF(x) != LGLSXP) {
    refuse(name, "is not logical");
  }
  std::vector<bool> result;
  result.reserve(Rf_xlength(x));
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    result.push_back(LOGICAL(x)[i] != 0);
  }
  return result;
}

std::vector<std::vector<uint64_t>> readCountLists(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads) {
  return readVectorList<uint64_t>(list, name, num_threads);
}

std::vector<std::vector<double>> readDoubleLists(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads) {
  return readVectorList<double>(list, name, num_threads);
}

std::vector<std::vector<std::vector<uint64_t>>> readChildNodeIDs(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads) {
  return readNestedVectorLists<uint64_t>(list, name, num_threads);
}

std::vector<std::vector<std::vector<double>>> readTerminalClassCounts(const Rcpp::List& list, const std::string& name,
    uint32_t num_threads) {
  return readNestedVectorLists<double>(list, name, num_threads);
}

}  // namespace quillmoor
