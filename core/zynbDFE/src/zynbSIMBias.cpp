// The register block of the VIDAR and DADI bias generators: DAC chips that
// latch a pair of data words on a control write, and two telemetry
// converters with a busy status that a test can hold for a number of reads
// (or for ever) and a result it sets per configuration word.
//
// The block keeps what the board software would need to read back to prove
// its words right: span and code per chip channel, every latched word, the
// converter's configuration word. Nothing here models voltages.
#include <cstdint>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr int kCmdCode = 3;
constexpr int kCmdSpan = 6;
constexpr int kStartWord = 2;
constexpr int kRouteWord = 6;
constexpr int kBiasBusyBit = 2;

bool IsControl(uint32_t a) { return a == 0x9000 || a == 0x9100; }
bool IsData(uint32_t a) { return a == 0x9001 || a == 0x9002 || a == 0x9101 || a == 0x9102; }
// Base address of the converter that `a` belongs to, or 0.
uint32_t ConverterOf(uint32_t a) {
  if (zynb_sim::In(a, 0x9800, 0x9802)) return 0x9800;
  if (zynb_sim::In(a, 0x9900, 0x9902)) return 0x9900;
  return 0;
}

}  // namespace

zynbSIM::BiasDac zynbSIM::BiasChannel(int dataReg, int chan) const {
  const auto it = biasDacs_.find(dataReg);
  if (it == biasDacs_.end() || chan < 0 || chan >= 16) return {};
  return it->second[static_cast<size_t>(chan)];
}

std::vector<int> zynbSIM::BiasLatched(int dataReg) const {
  const auto it = biasLatched_.find(dataReg);
  return it == biasLatched_.end() ? std::vector<int>{} : it->second;
}

void zynbSIM::BiasResult(int converter, int config, int result) { biasResults_[{converter, config}] = result; }

int zynbSIM::BiasConfig(int converter) const {
  const auto it = biasConv_.find(converter);
  return it == biasConv_.end() ? 0 : it->second.config;
}

void zynbSIM::BiasLatch_(int dataReg) {
  const auto pending = biasPending_.find(dataReg);
  if (pending == biasPending_.end()) return;
  const int word = pending->second;
  biasPending_.erase(pending);
  biasLatched_[dataReg].push_back(word);
  const int command = (word >> 20) & 0xF;
  const auto chan = static_cast<size_t>((word >> 16) & 0xF);
  // Routing (0xB), reference (7) and no-operation (0xF) words are kept in
  // the latched list only.
  if (command == kCmdSpan) biasDacs_[dataReg][chan].span = word & 0xFFFF;
  if (command == kCmdCode) biasDacs_[dataReg][chan].code = word & 0xFFFF;
}

int zynbSIM::BiasRead_(uint32_t a, std::span<int> out) {
  if (IsControl(a)) return zynb_sim::ReadOne(out, 0);
  if (IsData(a)) return zynb_sim::kAckOnly;
  const uint32_t base = ConverterOf(a);
  if (base == 0) return zynb_sim::kNotMine;
  BiasConverter& conv = biasConv_[static_cast<int>(base)];
  switch (a - base) {
    case 0:
      return zynb_sim::ReadOne(out, conv.config);
    case 1:
      if (conv.started != 0 && (biasStaysBusy_ != 0 || conv.busyLeft > 0)) {
        if (conv.busyLeft > 0) --conv.busyLeft;
        return zynb_sim::ReadOne(out, kBiasBusyBit);
      }
      return zynb_sim::ReadOne(out, 0);
    default: {
      if (conv.started == 0) return zynb_sim::ReadOne(out, 0);
      const auto it = biasResults_.find({static_cast<int>(base), conv.config});
      return zynb_sim::ReadOne(out, it == biasResults_.end() ? 0 : (it->second & 0xFFFF));
    }
  }
}

int zynbSIM::BiasWrite_(uint32_t a, std::span<const int> in) {
  if (IsData(a)) {
    biasPending_[static_cast<int>(a)] = in[0];
    return zynb_sim::OneWord(in.size());
  }
  if (IsControl(a)) {
    if (in[0] == kStartWord || in[0] == kRouteWord) {
      BiasLatch_(static_cast<int>(a) + 1);
      BiasLatch_(static_cast<int>(a) + 2);
    }
    return zynb_sim::OneWord(in.size());
  }
  const uint32_t base = ConverterOf(a);
  if (base == 0) return zynb_sim::kNotMine;
  BiasConverter& conv = biasConv_[static_cast<int>(base)];
  if (a == base) {
    conv.config = in[0];
  } else if (a == base + 1 && in[0] == kStartWord) {
    conv.started = 1;
    conv.busyLeft = biasBusyReads_;
  }
  return zynb_sim::OneWord(in.size());
}
