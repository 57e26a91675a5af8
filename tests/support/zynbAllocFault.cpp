// The replaced operator new of the test programs (zynbAllocFault.h).
//
// It forwards to the next definition in the program's search order (the
// sanitizer's interceptor, else the C++ library's), looked up once with
// dlsym(RTLD_NEXT): operator delete is left alone, so every block is freed
// by the allocator that made it. The per-thread plan costs one thread-local
// read per allocation while nothing is armed.
#include "zynbAllocFault.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang links its sanitizer runtime, operator new included, into the
// program itself: a second definition cannot stand beside it.
#define ZYNB_ALLOC_FAULT_UNAVAILABLE 1
#endif
#endif

namespace {

struct ThreadPlan {
  bool armed = false;
  long index = -1;
  size_t size = 0;
  bool orLarger = false;
  long seen = 0;
  bool fired = false;
};

thread_local ThreadPlan tPlan;

// True when this allocation is to fail; counts it while armed.
[[maybe_unused]] bool FailNow(size_t size) {
  ThreadPlan& plan = tPlan;
  if (!plan.armed) return false;
  const long at = plan.seen++;
  if (plan.fired) return false;
  const bool bySize = plan.size > 0 && (size == plan.size || (plan.orLarger && size > plan.size));
  const bool fail = plan.index >= 0 ? at == plan.index : bySize;
  if (fail) plan.fired = true;
  return fail;
}

}  // namespace

#ifndef ZYNB_ALLOC_FAULT_UNAVAILABLE

namespace {

using NewFn = void* (*)(size_t);

NewFn Next(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (found == nullptr) std::abort();  // no allocator to forward to
  return reinterpret_cast<NewFn>(found);
}

}  // namespace

void* operator new(size_t size) {
  static const NewFn next = Next("_Znwm");
  if (FailNow(size)) throw std::bad_alloc();
  return next(size);
}

void* operator new[](size_t size) {
  static const NewFn next = Next("_Znam");
  if (FailNow(size)) throw std::bad_alloc();
  return next(size);
}

bool zynbAllocFault::Available() { return true; }

#else

bool zynbAllocFault::Available() { return false; }

#endif

zynbAllocFault::zynbAllocFault(Plan plan) {
  tPlan = ThreadPlan{true, plan.index, plan.size, plan.orLarger, 0, false};
}

zynbAllocFault::~zynbAllocFault() { tPlan.armed = false; }

long zynbAllocFault::Seen() const { return tPlan.seen; }

bool zynbAllocFault::Fired() const { return tPlan.fired; }

long zynbAllocSweep(const std::function<void()>& call, const std::function<void(long index)>& check, long most) {
  long count = 0;
  {
    zynbAllocFault counting(zynbAllocFault::CountOnly());
    call();
    count = counting.Seen();
  }
  const long runs = most > 0 && count > most ? most : count;
  for (long r = 0; r < runs; ++r) {
    // Evenly over the allocations, the first and the last always among them.
    const long index = runs > 1 ? r * (count - 1) / (runs - 1) : 0;
    bool fired = false;
    {
      zynbAllocFault fault(zynbAllocFault::AtIndex(index));
      call();
      fired = fault.Fired();
    }
    if (fired) check(index);
  }
  return count;
}
