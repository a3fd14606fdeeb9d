#ifndef QUILLMOOR_RHOST_H_
#define QUILLMOOR_RHOST_H_

#include <ostream>

#include "common/Host.h"

namespace quillmoor {

// The engine's host inside an R session: R's console and error console, and
// R's user-interrupt check run in a protected top-level context so that an
// interrupt never jumps over native frames.
class RHost : public Host {
 public:
  std::ostream& console() override;
  std::ostream& errorConsole() override;
  bool interruptRequested() override;
};

// Installs the R host for the lifetime of the loaded library.
void installRHost();

}  // namespace quillmoor

#endif  // QUILLMOOR_RHOST_H_
