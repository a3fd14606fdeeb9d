#ifndef QUILLMOOR_FORESTREQUEST_H_
#define QUILLMOOR_FORESTREQUEST_H_

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>

#include "binding/engineArguments.h"
#include "binding/forestKind.h"
#include "binding/resultList.h"
#include "forest/Forest.h"

namespace quillmoor {

// The steps every request shares, whichever routine serves it: the lists
// whose flags are off emptied, the message stream chosen, the data matrix
// built, the forest of the effective kind configured, and the error guard.

// A configured forest and the stream it writes to. The members are released
// in reverse order, the forest before the private stream it may write to.
struct PreparedForest {
  std::unique_ptr<std::ostringstream> silent_stream;
  std::ostream* log_stream = nullptr;
  ForestKind kind = ForestKind::REGRESSION;
  bool with_snp_data = false;
  std::unique_ptr<Forest> forest;

  // Releases the forest, then the private stream.
  void release() {
    forest.reset();
    silent_stream.reset();
  }
};

// Empties the optional lists whose flags are false.
void emptyUnusedLists(EngineArguments& arguments);

// The message stream (R's console when verbose, else a private stream), the
// data matrix with its genotypes, the forest of the effective kind
// configured by initR, then for training the class weights and for
// prediction the saved forest.
void prepareForest(EngineArguments& arguments, PreparedForest& prepared);

ResultRequest resultRequest(const EngineArguments& arguments, const PreparedForest& prepared);

// Runs `serve`; a user interrupt ends it silently, any other failure with
// the line "Error: <message> arbex will EXIT now." on R's error console.
// The caller then returns the list built so far.
void guardRequest(const std::function<void()>& serve);

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTREQUEST_H_
