#ifndef QUILLMOOR_REQUESTGUARD_H_
#define QUILLMOOR_REQUESTGUARD_H_

#include <functional>
#include <ostream>

namespace quillmoor {

// Runs the work of one request of the R side. The work writes its progress
// lines to the stream it is given: R's console when `verbose`, otherwise a
// private stream that is discarded. A failure is not an R error: its message
// goes to R's error console as the line "Error: <message> arbex will EXIT
// now." and the request returns normally, its result holding only what the
// work added before it failed (the R side recognises a failure by the
// missing entries). A user interrupt is not reported at all.
void runGuardedRequest(bool verbose, const std::function<void(std::ostream* log_stream)>& work);

}  // namespace quillmoor

#endif  // QUILLMOOR_REQUESTGUARD_H_
