// The parameter table of the simulated process: written values (what the
// server sets) and values in force (what frames are taken with); a sync
// makes the written values the ones in force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SimOptions.h"

namespace zynppsim {

struct Param {
  std::string name;
  std::int32_t type = 0;  // ZYNPP_PARAM_BOOL, _FLOAT, _INT
  double low = 0;         // range of a float or integer value
  double high = 0;
  std::uint32_t written = 0;
  std::uint32_t active = 0;
};

// What frame generation takes from the parameters in force.
struct GenSettings {
  std::int32_t setupId = 0;
  std::uint32_t paramTypes = 0;  // parameter-switched types switched on
  std::int32_t dataType = 7;
  std::int32_t divisor = 1;
  float expFactor = 1.0f;
  std::int32_t appSize = 0;
  std::int32_t burst = 0;         // frames per run, 0 = endless
  // DET.BURST.SKIP: kept and reported ("status"); what a process skips in
  // a burst is its own business, the stand-in produces every frame.
  std::int32_t burstSkip = 0;
};

class Params {
 public:
  explicit Params(const Options& options);

  const std::vector<Param>& Table() const { return table_; }
  // Index of `name`, -1 when the table has no such parameter.
  int Find(const std::string& name) const;
  // Writes one value; false with the reason when the name is unknown or the
  // value out of range.
  bool Set(const std::string& name, std::uint32_t word, std::string& err);
  // Writes the whole table; false (nothing written) for a wrong length or a
  // value out of range.
  bool SetAll(const std::vector<std::uint32_t>& words, std::string& err);
  std::vector<std::uint32_t> Written() const;
  // Makes the written values the ones in force.
  void Sync();
  GenSettings InForce() const;

 private:
  bool Check(const Param& p, std::uint32_t word, std::string& err) const;
  std::uint32_t Active(const std::string& name) const;
  std::vector<Param> table_;
};

}  // namespace zynppsim
