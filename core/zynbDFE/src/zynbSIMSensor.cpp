// The sensor registers of a simulated board: the multi-word sensor reads of
// 0x8400-0x8406 (with a little noise in the first two words) and the sensor
// bus of 0x8488, 0x84C0 and 0x84E8, which the sensor simulator answers.
// Tests replace the words of a register or make its next reads fail; the
// stimulus is checked before the model's own words.
#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zyn/dfe/zynbSVSSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr uint32_t kSensorFirst = 0x8400;
constexpr uint32_t kSensorStored = 0x8402;  // 0x8402-0x8404
constexpr uint32_t kSensorLast = 0x8406;

bool IsSensorBus(uint32_t low) {
  return low == zynbSVSSIM::kAddrHumidity || low == zynbSVSSIM::kAddrPressure || low == zynbSVSSIM::kAddrSupervisor;
}

// Complete when no more than the `available` words were asked for.
int Fill(std::span<int> out, std::span<const int> words) {
  const size_t n = std::min(out.size(), words.size());
  std::copy_n(words.begin(), n, out.begin());
  return out.size() <= words.size() ? zynb_sim::kDone : zynb_sim::kAckOnly;
}

}  // namespace

int zynbSIM::SensorRead_(uint32_t a, std::span<int> out) {
  const uint32_t low = a & 0xFFFF;
  if (IsSensorBus(low)) {
    // Nothing answers on the bus before its first write.
    if (!svsSim_) return zynb_sim::kAckOnly;
    return svsSim_->Read(static_cast<int>(low), out, static_cast<int>(a >> 16)) == 0 ? zynb_sim::kDone
                                                                                     : zynb_sim::kAckOnly;
  }
  if (!zynb_sim::In(a, kSensorFirst, kSensorLast)) return zynb_sim::kNotMine;
  if (auto fail = sensorFailures_.find(a); fail != sensorFailures_.end() && fail->second > 0) {
    --fail->second;
    return zynb_sim::kAckOnly;
  }
  if (auto set = sensorWords_.find(a); set != sensorWords_.end()) return Fill(out, set->second);
  if (a == 0x8405) return zynb_sim::ReadOne(out, 0);
  if (a == 0x8406) return zynb_sim::ReadOne(out, 1000);

  std::array<int, 5> words{};
  if (a <= 0x8401) {
    const uint32_t r = static_cast<uint32_t>(random_()) & 0xF;
    words[0] = static_cast<int>(((r + 0x400) << 16) | (r + 0x2000));
    words[1] = static_cast<int>(((r + 0x200) << 22) | ((r + 0x100) << 6));
  }
  std::copy(sensorStored_.begin(), sensorStored_.end(), words.begin() + 2);
  return Fill(out, std::span<const int>(words).subspan(a - kSensorFirst));
}

int zynbSIM::SensorWrite_(uint32_t a, std::span<const int> in) {
  const uint32_t low = a & 0xFFFF;
  if (IsSensorBus(low)) {
    if (!svsSim_) svsSim_ = std::make_unique<zynbSVSSIM>();
    return svsSim_->Write(static_cast<int>(low), in, static_cast<int>(a >> 16)) == 0 ? zynb_sim::kDone
                                                                                     : zynb_sim::kAckOnly;
  }
  if (a == 0x8400 || a == 0x8401) return zynb_sim::OneWord(in.size());
  if (zynb_sim::In(a, kSensorStored, kSensorStored + sensorStored_.size() - 1)) {
    return zynb_sim::WriteOne(in, sensorStored_[a - kSensorStored]);
  }
  return zynb_sim::kNotMine;
}

int zynbSIM::SensorWords(int addr, std::vector<int> words) {
  const auto a = static_cast<uint32_t>(addr);
  if (!zynb_sim::In(a, kSensorFirst, kSensorLast)) return -1;
  if (words.empty()) {
    sensorWords_.erase(a);
  } else {
    sensorWords_[a] = std::move(words);
  }
  return 0;
}

int zynbSIM::SensorReadFailures(int addr, int reads) {
  const auto a = static_cast<uint32_t>(addr);
  if (!zynb_sim::In(a, kSensorFirst, kSensorLast)) return -1;
  sensorFailures_[a] = std::max(reads, 0);
  return 0;
}
