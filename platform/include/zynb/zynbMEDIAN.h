// A running median filter over the last `Size()` values.
//
// The filter keeps a window of at most Size() values in arrival order; a new
// value pushes the oldest out once the window is full. Process stores a value
// and answers the median of the window; Save only stores (a holder seeds a
// fresh filter with its last known value that way). An odd count gives the
// middle value, an even count the mean of the two middle values.
//
// The fill flag is the holder's: a holder that must wait for a full window
// before it trusts the output sets it (nonzero) and compares Num() with
// Size(). The filter itself never reads or changes it, and Clear leaves it.
//
// Costs: Process sorts a copy of the window, O(n log n) for n = Size(); the
// holders use windows of about ten values.
//
// Threads: no lock; one holder uses a filter at a time.
#pragma once

#include <cstddef>
#include <deque>

class zynbMEDIAN {
 public:
  // A window of `size` values; a size below 1 gives a window of one value
  // (the filter then passes values through).
  explicit zynbMEDIAN(int size);

  // Stores `value` and returns the median of the window including it.
  double Process(double value);
  // Stores `value` without computing anything.
  void Save(double value);
  // Empties the window (the fill flag stays).
  void Clear() { window_.clear(); }
  // Number of values held (0 to Size()).
  int Num() const { return static_cast<int>(window_.size()); }
  // Largest number of values held.
  int Size() const { return size_; }
  // Median of the values held; 0 for an empty window.
  double Median() const;

  // The holder's "wait until full" flag (see above).
  int fill = 0;

 private:
  int size_;
  std::deque<double> window_;
};
