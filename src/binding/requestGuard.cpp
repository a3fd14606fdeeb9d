#include "binding/requestGuard.h"

#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/Host.h"
#include "common/UserInterrupt.h"

namespace quillmoor {

namespace {

// An allocation failure says so in words rather than as "std::bad_alloc".
const char* const NOT_ENOUGH_MEMORY = "Not enough memory for this request.";

void reportError(const std::string& message) {
  host().errorConsole() << "Error: " << message << " arbex will EXIT now." << std::endl;
}

}  // namespace

void runGuardedRequest(bool verbose, const std::function<void(std::ostream* log_stream)>& work) {
  // Released on every path, after the work's own objects.
  std::unique_ptr<std::ostringstream> silent_stream;
  try {
    std::ostream* log_stream = nullptr;
    if (verbose) {
      log_stream = &host().console();
    } else {
      silent_stream = std::make_unique<std::ostringstream>();
      log_stream = silent_stream.get();
    }
    work(log_stream);
  } catch (const UserInterrupt&) {
    // The user asked to stop: nothing to report, the result so far returns.
  } catch (const std::bad_alloc&) {
    reportError(NOT_ENOUGH_MEMORY);
  } catch (const std::length_error&) {
    // A vector asked to grow beyond what can be addressed: the request is
    // too large, which the user should read as such.
    reportError(NOT_ENOUGH_MEMORY);
  } catch (const std::exception& e) {
    reportError(e.what());
  }
}

}  // namespace quillmoor
