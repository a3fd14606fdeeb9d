#include "Host.h"

#include <atomic>
#include <iostream>

namespace quillmoor {

namespace {

class PlainHost : public Host {
 public:
  std::ostream& console() override { return std::cout; }
  std::ostream& errorConsole() override { return std::cerr; }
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
