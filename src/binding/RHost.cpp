#include "binding/RHost.h"

#include <R_ext/Utils.h>
#include <Rcpp.h>

namespace quillmoor {

namespace {

void checkInterruptCallback(void* /*unused*/) {
  R_CheckUserInterrupt();
}

RHost r_host;

}  // namespace

std::ostream& RHost::console() {
  return Rcpp::Rcout;
}

std::ostream& RHost::errorConsole() {
  return Rcpp::Rcerr;
}

bool RHost::interruptRequested() {
  // R_ToplevelExec returns FALSE when the check long-jumped (an interrupt).
  return R_ToplevelExec(checkInterruptCallback, nullptr) == FALSE;
}

void installRHost() {
  setHost(&r_host);
}

}  // namespace quillmoor
