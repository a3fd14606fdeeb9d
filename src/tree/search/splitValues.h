#ifndef QUILLMOOR_SPLITVALUES_H_
#define QUILLMOOR_SPLITVALUES_H_

namespace quillmoor {

// Split value between the neighbouring distinct node values lower < upper:
// their midpoint, or lower when the midpoint rounds to upper (adjacent
// doubles), so that a sample holding upper still goes right.
inline double midpointSplitValue(double lower, double upper) {
  const double midpoint = (lower + upper) / 2;
  if (!(midpoint < upper)) {
    return lower;
  }
  return midpoint;
}

}  // namespace quillmoor

#endif  // QUILLMOOR_SPLITVALUES_H_
