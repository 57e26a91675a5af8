// The controller's table of the modules of one kind: a fixed number of
// slots, the leading Count() of them in use.
//
// The table owns its modules: Add takes a module over, Delete and Clear
// delete them, and so does the table's destructor. Nothing is ever written
// past the capacity: Add refuses a module when the table is full.
//
// zyndcsMODLIST is the same table seen through the module base, so that the
// controller can walk tables of different kinds in one loop.
//
// Threads: none; the server's main-loop thread fills and reads the tables.
#pragma once

#include <array>
#include <memory>

#include "zyn/dfe/zynbMOD.h"

class zyndcsMODLIST {
 public:
  virtual ~zyndcsMODLIST() = default;

  int Count() const { return count_; }
  virtual int Capacity() const = 0;
  bool Full() const { return count_ >= Capacity(); }
  // The module in slot `i` through its base; null outside 0..Count()-1 and
  // for a slot whose module was deleted.
  virtual zynbMOD* Mod(int i) const = 0;
  // Deletes the module in slot `i` (the slot stays in use, empty).
  virtual void Delete(int i) = 0;
  // Deletes every module; the count becomes 0.
  void Clear() {
    for (int i = 0; i < count_; ++i) Delete(i);
    count_ = 0;
  }

 protected:
  int count_ = 0;
};

template <class T, int N>
class zyndcsMODTAB : public zyndcsMODLIST {
 public:
  static constexpr int kCapacity = N;

  zyndcsMODTAB() = default;
  zyndcsMODTAB(const zyndcsMODTAB&) = delete;
  zyndcsMODTAB& operator=(const zyndcsMODTAB&) = delete;
  ~zyndcsMODTAB() override = default;

  int Capacity() const override { return N; }

  // The module in slot `i`; null outside 0..Count()-1.
  T* operator[](int i) const { return i >= 0 && i < count_ ? slot_[static_cast<size_t>(i)].get() : nullptr; }
  zynbMOD* Mod(int i) const override { return (*this)[i]; }

  // Files `mod` in the next free slot and returns it. A null module, or any
  // module while the table is full, is refused: null is returned and the
  // module is deleted.
  T* Add(std::unique_ptr<T> mod) {
    if (!mod || count_ >= N) return nullptr;
    slot_[static_cast<size_t>(count_)] = std::move(mod);
    return slot_[static_cast<size_t>(count_++)].get();
  }

  void Delete(int i) override {
    if (i >= 0 && i < count_) slot_[static_cast<size_t>(i)].reset();
  }

 private:
  std::array<std::unique_ptr<T>, N> slot_;
};
