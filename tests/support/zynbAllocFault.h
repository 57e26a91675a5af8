// Allocation failures on demand, for the tests of what code does when
// memory runs out.
//
// The test programs replace the global operator new (and new[]) with one
// that forwards to the allocator the program would use otherwise (the
// sanitizer's, so that its checks stay), unless the calling thread armed a
// fault: then the chosen allocation throws std::bad_alloc instead. Other
// threads are never touched, so a server's helper threads go on as usual.
// The product code carries nothing for this.
//
//   {
//     zynbAllocFault fault(zynbAllocFault::AtIndex(2));  // the third one fails
//     result = CodeUnderTest();
//     fault.Fired();                                     // true: it was reached
//   }
//
// Only allocations through operator new are seen (std::string, containers,
// make_unique); malloc is not.
#pragma once

#include <cstddef>
#include <functional>

class zynbAllocFault {
 public:
  struct Plan {
    long index = -1;     // the allocation of this index fails (0: the next one); -1 none
    size_t size = 0;     // with index -1: the first allocation of this size fails (0: none)
    bool orLarger = false;  // ... or of any larger size
  };
  static Plan AtIndex(long index) { return Plan{index, 0, false}; }
  static Plan FromSize(size_t bytes) { return Plan{-1, bytes, true}; }
  static Plan OfSize(size_t bytes) { return Plan{-1, bytes, false}; }
  static Plan CountOnly() { return Plan{}; }

  // False where the replacement cannot be installed (a sanitizer runtime
  // linked into the program owns operator new): callers skip then.
  static bool Available();

  explicit zynbAllocFault(Plan plan);
  ~zynbAllocFault();
  zynbAllocFault(const zynbAllocFault&) = delete;
  zynbAllocFault& operator=(const zynbAllocFault&) = delete;

  // Allocations this thread made since the fault was armed (the failed one
  // included), and whether the planned one failed.
  long Seen() const;
  bool Fired() const;
};

// Every allocation of `call` failed in turn: `call` runs once counting its
// allocations, then once per allocation with that one failing (at most
// `most` runs, spread evenly over them), and `check` judges each failing run
// with the index that failed. Returns the count of the first run.
long zynbAllocSweep(const std::function<void()>& call, const std::function<void(long index)>& check,
                    long most = 64);
