#include "listAccess.h"

#include <cmath>
#include <stdexcept>

namespace quillmoor {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& what) {
  throw std::runtime_error("Saved forest element " + name + " " + what + ".");
}

std::vector<uint64_t> toCounts(SEXP x, const std::string& name) {
  std::vector<uint64_t> result;
  R_xlen_t n = Rf_xlength(x);
  result.reserve(n);
  if (TYPEOF(x) == INTSXP) {
    const int* values = INTEGER(x);
    for (R_xlen_t i = 0; i < n; ++i) {
      if (values[i] == NA_INTEGER || values[i] < 0) {
        refuse(name, "holds a value that is not a count or ID");
      }
      result.push_back(static_cast<uint64_t>(values[i]));
    }
  } else if (TYPEOF(x) == REALSXP) {
    const double* values = REAL(x);
    for (R_xlen_t i = 0; i < n; ++i) {
      // Truncation toward zero; the bound keeps the conversion defined.
      if (!(values[i] > -1.0 && values[i] < 18446744073709551616.0)) {
        refuse(name, "holds a value that is not a count or ID");
      }
      result.push_back(static_cast<uint64_t>(values[i]));
    }
  } else {
    refuse(name, "is not numeric");
  }
  return result;
}

std::vector<double> toDoubles(SEXP x, const std::string& name) {
  if (TYPEOF(x) == REALSXP) {
    return std::vector<double>(REAL(x), REAL(x) + Rf_xlength(x));
  }
  if (TYPEOF(x) == INTSXP || TYPEOF(x) == LGLSXP) {
    std::vector<double> result;
    result.reserve(Rf_xlength(x));
    for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
      int v = TYPEOF(x) == INTSXP ? INTEGER(x)[i] : LOGICAL(x)[i];
      result.push_back(v == NA_INTEGER ? NAN : static_cast<double>(v));
    }
    return result;
  }
  refuse(name, "is not numeric");
}

SEXP requireList(SEXP x, const std::string& name) {
  if (TYPEOF(x) != VECSXP) {
    refuse(name, "is not a list");
  }
  return x;
}

}  // namespace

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

std::vector<std::vector<uint64_t>> readCountLists(const Rcpp::List& list, const std::string& name) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<std::vector<uint64_t>> result;
  result.reserve(Rf_xlength(x));
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    result.push_back(toCounts(VECTOR_ELT(x, i), name));
  }
  return result;
}

std::vector<std::vector<double>> readDoubleLists(const Rcpp::List& list, const std::string& name) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<std::vector<double>> result;
  result.reserve(Rf_xlength(x));
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    result.push_back(toDoubles(VECTOR_ELT(x, i), name));
  }
  return result;
}

std::vector<std::vector<std::vector<uint64_t>>> readChildNodeIDs(const Rcpp::List& list, const std::string& name) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<std::vector<std::vector<uint64_t>>> result;
  result.reserve(Rf_xlength(x));
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    SEXP tree = requireList(VECTOR_ELT(x, i), name);
    std::vector<std::vector<uint64_t>> children;
    for (R_xlen_t side = 0; side < Rf_xlength(tree); ++side) {
      children.push_back(toCounts(VECTOR_ELT(tree, side), name));
    }
    result.push_back(std::move(children));
  }
  return result;
}

std::vector<std::vector<std::vector<double>>> readTerminalClassCounts(const Rcpp::List& list,
    const std::string& name) {
  SEXP x = requireList(getElement(list, name), name);
  std::vector<std::vector<std::vector<double>>> result;
  result.reserve(Rf_xlength(x));
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    SEXP tree = requireList(VECTOR_ELT(x, i), name);
    std::vector<std::vector<double>> nodes;
    nodes.reserve(Rf_xlength(tree));
    for (R_xlen_t node = 0; node < Rf_xlength(tree); ++node) {
      nodes.push_back(toDoubles(VECTOR_ELT(tree, node), name));
    }
    result.push_back(std::move(nodes));
  }
  return result;
}

}  // namespace quillmoor
