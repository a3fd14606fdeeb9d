#ifndef QUILLMOOR_USERINTERRUPT_H_
#define QUILLMOOR_USERINTERRUPT_H_

#include <stdexcept>

namespace quillmoor {

// A user interrupt, raised on the calling thread once the workers of the
// phase that saw it are joined. A type of its own, so that the driver tells
// it from a failure by its type: an interrupt is the user's wish, not an
// error, and is not reported as one. Its message is "User interrupt.".
class UserInterrupt : public std::runtime_error {
 public:
  UserInterrupt() : std::runtime_error("User interrupt.") {}
};

}  // namespace quillmoor

#endif  // QUILLMOOR_USERINTERRUPT_H_
