#include "common/Host.h"

#include <atomic>
#ifndef QUILLMOOR_R_PACKAGE
#include <iostream>
#endif

namespace quillmoor {

namespace {

// Inside R the R host is installed when the library loads, and a library
// loaded by R must not write to the process's standard streams; there the
// plain host discards its output.
#ifdef QUILLMOOR_R_PACKAGE
std::ostream discarding_stream(nullptr);
std::ostream& plainConsole() {
  return discarding_stream;
}
std::ostream& plainErrorConsole() {
  return discarding_stream;
}
#else
std::ostream& plainConsole() {
  return std::cout;
}
std::ostream& plainErrorConsole() {
  return std::cerr;
}
#endif

class PlainHost : public Host {
 public:
  std::ostream& console() override { return plainConsole(); }
  std::ostream& errorConsole() override { return plainErrorConsole(); }
  bool interruptRequested() override { return false; }
};

PlainHost plain_host;
std::atomic<Host*> current_host{&plain_host};

}  // namespace

Host& host() {
  return *current_host.load();
}

void setHost(Host* new_host) {
  current_host.store(new_host != nullptr ? new_host : &plain_host);
}

}  // namespace quillmoor
