// The register map of a simulated board: the dispatch of a register access
// to the aspects of the model, and the board's own registers (status,
// identity, serial numbers, temperature, firmware date, monitor selections
// and the registers that only keep or accept a value).
#include <algorithm>
#include <array>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr int kFirmwareDate = 0x749915D9;  // 2012-09-14T17:23:25

// Serial numbers by item (1 board, 2 transition module, 3 backplane).
constexpr int kSerialLowBoard = 0x1234ABCD;
constexpr int kSerialLowTrans = static_cast<int>(0xEDCB5432u);
constexpr int kSerialLowBackplane = static_cast<int>(0xA98F1076u);
constexpr int kSerialHighBackplane = 0xB000;

// Registers that keep what is written and read it back.
bool IsStored(uint32_t a) {
  return zynb_sim::In(a, 0x8200, 0x8202) || zynb_sim::In(a, 0x8300, 0x8304) || a == 0x8500 ||
         zynb_sim::In(a, 0xB000, 0xB003) || a == 0xC400;
}

// Registers whose writes are accepted without effect and whose reads are
// unknown.
bool IsWriteOnlySink(uint32_t a) {
  return zynb_sim::In(a, 0x9000, 0x9002) || zynb_sim::In(a, 0x9100, 0x9102) || zynb_sim::In(a, 0x9400, 0x9402) ||
         zynb_sim::In(a, 0x9500, 0x9502) || zynb_sim::In(a, 0x9600, 0x9602) || zynb_sim::In(a, 0x9700, 0x9702) ||
         zynb_sim::In(a, 0x9A01, 0x9A03) || a == 0x9B00 || zynb_sim::In(a, 0xA001, 0xA00A) || a == 0xA400 ||
         a == 0xA401 || a == 0xA500 || a == 0xA501 || a == 0xA600 || a == 0xA601 || a == 0xA700 || a == 0xA701 ||
         a == 0xA800 || a == 0xD000;
}

// Registers that read 0 and accept writes without effect.
bool IsZeroSink(uint32_t a) { return zynb_sim::In(a, 0x9800, 0x9803) || zynb_sim::In(a, 0x9900, 0x9903); }

// The wide registers of which only the word at the address is used.
bool IsFirstWordOnly(uint32_t a) { return zynb_sim::In(a, 0xC010, 0xC02F); }

}  // namespace

int zynbSIM::ReadAddr_(int addr, std::span<int> out) {
  if (valid_ == 0) return kAccessInvalid;
  std::fill(out.begin(), out.end(), 0);
  if (out.empty()) return zynb_sim::kDone;

  const auto a = static_cast<uint32_t>(addr);
  for (const auto aspect : {&zynbSIM::DadiRead_, &zynbSIM::BiasRead_, &zynbSIM::AfeRead_, &zynbSIM::I2cRead_, &zynbSIM::AoAdcRead_, &zynbSIM::BoardRead_, &zynbSIM::AdcRead_, &zynbSIM::SeqRead_, &zynbSIM::DacRead_, &zynbSIM::ShutterRead_,
                            &zynbSIM::TsuRead_, &zynbSIM::SensorRead_, &zynbSIM::AsicRead_}) {
    const int result = (this->*aspect)(a, out);
    if (result == zynb_sim::kDone) {
      for (const auto& [at, value] : forcedReads_) {
        if (at.first == addr && at.second < static_cast<int>(out.size())) out[static_cast<size_t>(at.second)] = value;
      }
    }
    if (result != zynb_sim::kNotMine) return result;
  }
  return zynb_sim::kAckOnly;
}

void zynbSIM::ForceReadWord(int addr, int index, int value) {
  if (index >= 0) forcedReads_[{addr, index}] = value;
}

int zynbSIM::WriteAddr_(int addr, std::span<const int> in) {
  if (valid_ == 0) return kAccessInvalid;
  Record_(addr, in);
  const auto a = static_cast<uint32_t>(addr);
  AsicSideRecord_(a, in);
  // The sequencer's flag and stop registers act on any count, even none.
  if (in.empty() && a != 0x0200 && a != 0x0201) return zynb_sim::kDone;

  for (const auto aspect : {&zynbSIM::DadiWrite_, &zynbSIM::BiasWrite_, &zynbSIM::AfeWrite_, &zynbSIM::I2cWrite_, &zynbSIM::AoAdcWrite_, &zynbSIM::BoardWrite_, &zynbSIM::AdcWrite_, &zynbSIM::SeqWrite_, &zynbSIM::DacWrite_, &zynbSIM::ShutterWrite_,
                            &zynbSIM::TsuWrite_, &zynbSIM::SensorWrite_, &zynbSIM::AsicWrite_}) {
    const int result = (this->*aspect)(a, in);
    if (result != zynb_sim::kNotMine) return result;
  }
  return zynb_sim::kAckOnly;
}

void zynbSIM::SetId_(int word) {
  id_ = word;
  idNumber_ = word & 0xFF;
  revMajor_ = (word >> 8) & 0xF;
  revMinor_ = (word >> 12) & 0xFF;
  boardType_ = word & 0xF;
}

int zynbSIM::BoardRead_(uint32_t a, std::span<int> out) {
  switch (a) {
    case 0x1000:
      SeqUpdate_();
      return zynb_sim::ReadOne(out, StatusRead_());
    case 0x1002:
      return zynb_sim::ReadOne(out, id_);
    case 0x1006:
      return zynb_sim::ReadOne(out, serialSelect_ == 3   ? kSerialLowBackplane
                          : serialSelect_ == 2 ? kSerialLowTrans
                                               : kSerialLowBoard);
    case 0x1008:
      return zynb_sim::ReadOne(out, serialSelect_ == 3 ? kSerialHighBackplane : position_);
    case 0x100C:
      return zynb_sim::ReadOne(out, temperatureRaw_);
    case 0x1010:
      return zynb_sim::ReadOne(out, kFirmwareDate);
    default:
      break;
  }
  if (IsStored(a)) return zynb_sim::ReadOne(out, stored_[a]);
  if (IsFirstWordOnly(a)) {
    out[0] = stored_[a];
    return zynb_sim::kDone;
  }
  if (IsZeroSink(a)) return zynb_sim::OneWord(out.size());
  if (IsWriteOnlySink(a)) return zynb_sim::kAckOnly;
  return zynb_sim::kNotMine;
}

int zynbSIM::BoardWrite_(uint32_t a, std::span<const int> in) {
  switch (a) {
    case 0x1000:
      return zynb_sim::WriteOne(in, boardStatus_);
    case 0x1002:
      SetId_(in[0]);
      return zynb_sim::OneWord(in.size());
    case 0x100A:
      return zynb_sim::WriteOne(in, serialSelect_);
    default:
      break;
  }
  if (IsStored(a)) return zynb_sim::WriteOne(in, stored_[a]);
  if (IsFirstWordOnly(a)) {
    stored_[a] = in[0];
    return zynb_sim::kDone;
  }
  if (IsZeroSink(a) || IsWriteOnlySink(a)) return zynb_sim::OneWord(in.size());
  return zynb_sim::kNotMine;
}
