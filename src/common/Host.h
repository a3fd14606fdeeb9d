#ifndef QUILLMOOR_HOST_H_
#define QUILLMOOR_HOST_H_

#include <ostream>

namespace quillmoor {

// What the engine needs from the program that embeds it: a console for
// messages shown to the user, an error console, and a way to learn that the
// user asked to stop. The engine only calls these from the thread that
// called into it, never from worker threads.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::ostream& console() = 0;
  virtual std::ostream& errorConsole() = 0;
  // True when the user has asked to interrupt the current computation.
  virtual bool interruptRequested() = 0;
};

// The host in use. Without an installed host, a plain one writes to
// std::cout and std::cerr and never reports an interrupt.
Host& host();

// Installs a host (not owned); nullptr restores the plain host.
void setHost(Host* new_host);

}  // namespace quillmoor

#endif  // QUILLMOOR_HOST_H_
