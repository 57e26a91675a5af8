// The board side of a detector ASIC: the command queue (0x2000) that
// collects an ASIC packet, the control register (0x2700) that hands it to
// the ASIC simulator, the reply queue (0x2400) with its answer, the status
// and receive-delay registers, and the board's own ASIC memory
// (0x9C00-0x9C33, 0xA100-0xA29B).
#include <algorithm>
#include <memory>
#include <vector>

#include "zyn/dfe/zynbSCASIM.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr int kAsicCtrlReset = 1 << 30;                        // resets the ASIC simulator
constexpr int kAsicCtrlClear = static_cast<int>(0x80000000u);  // clears status and queue
constexpr int kAsicCtrlExecute = 0x8000;
constexpr int kAsicCtrlRead = 0x1000;
constexpr int kStatusIdle = 0x33;
constexpr int kStatusReplyEmpty = 0x10;
constexpr int kStatusBusy = 0x40;
constexpr int kStatusDone = 0x23;
constexpr int kMinPacket = 3;  // header, register, one data or count word
constexpr int kIdShift = 9;    // ASIC id in header bits 9-12

constexpr uint32_t kQueueAddr = 0x2000;
constexpr uint32_t kReplyAddr = 0x2400;
constexpr uint32_t kMemBase = 0xA100;
constexpr uint32_t kMemEnd = 0xA29B;
constexpr int kMemHeadWords = 20;  // 0x9C00-0x9C13 and 0x9C20-0x9C33 reach words 0-19

// Offset into the ASIC memory of a head-block address, or -1.
int HeadOffset(uint32_t a) {
  if (zynb_sim::In(a, 0x9C00, 0x9C13)) return static_cast<int>(a - 0x9C00);
  if (zynb_sim::In(a, 0x9C20, 0x9C33)) return static_cast<int>(a - 0x9C20);
  return -1;
}

}  // namespace

zynbSCASIM* zynbSIM::Sca(int id) const {
  return id >= 0 && id < kAsicIds ? scaSims_[static_cast<size_t>(id)].get() : nullptr;
}

zynbSCASIM& zynbSIM::ScaAt_(int id) {
  std::unique_ptr<zynbSCASIM>& sca = scaSims_[static_cast<size_t>(id & (kAsicIds - 1))];
  if (!sca) {
    sca = std::make_unique<zynbSCASIM>(id & (kAsicIds - 1));
    sca->BusyReads(scaBusyReads_);
  }
  return *sca;
}

void zynbSIM::ScaBusyReads(int reads) {
  scaBusyReads_ = reads < 0 ? 0 : reads;
  for (const std::unique_ptr<zynbSCASIM>& sca : scaSims_) {
    if (sca) sca->BusyReads(scaBusyReads_);
  }
}

void zynbSIM::AsicSideRecord_(uint32_t a, std::span<const int> words) {
  if (a != 0x2700 && a != 0x2702 && a != 0x3700) return;
  for (const int w : words) {
    if (asicSide_.size() >= kAsicSideWrites) asicSide_.pop_front();
    asicSide_.push_back(AsicSideWrite{static_cast<int>(a), w});
  }
}

void zynbSIM::AsicControl_(int c) {
  Asic& s = asic_;
  s.ctrl = c;
  if ((c & kAsicCtrlReset) != 0) {
    for (const std::unique_ptr<zynbSCASIM>& sca : scaSims_) {
      if (sca) sca->Reset();
    }
  }
  if ((c & kAsicCtrlClear) != 0) {
    s.status = kStatusIdle;
    s.commandCount = 0;
  }
  if ((c & kAsicCtrlExecute) == 0) return;

  if (s.commandCount >= kMinPacket) {
    const std::span<const int> packet(s.command.data(), static_cast<size_t>(s.commandCount));
    std::vector<int> answer(zynbSCASIM::kMaxAnswer, 0);
    // The id bits of the header select the ASIC.
    zynbSCASIM& sca = ScaAt_((packet[0] >> kIdShift) & (kAsicIds - 1));
    const int errors = sca.CrcErrors();
    const int n = (c & kAsicCtrlRead) != 0 ? sca.Read(packet, answer) : sca.Write(packet, answer);
    if (sca.CrcErrors() != errors) {
      const zynbSCASIM::Packet& p = sca.Record().back();
      Verbose("zynbSIM: ASIC %d CRC error at 0x%04x (given 0x%04x, expected 0x%04x) - block dropped\n", sca.Id(), p.reg,
              p.crcGiven, p.crcExpected);
    }
    s.reply.assign(answer.begin(), answer.begin() + std::clamp(n, 0, zynbSCASIM::kMaxAnswer));
    if (n > 0) s.status &= ~kStatusReplyEmpty;
  }
  std::fill(s.command.begin(), s.command.end(), 0);
  s.commandCount = 0;
  s.status = (s.status & ~kStatusBusy) | kStatusDone;
}

int zynbSIM::AsicRead_(uint32_t a, std::span<int> out) {
  Asic& s = asic_;
  if (a == kReplyAddr) {
    if (out.size() >= static_cast<size_t>(kAsicQueueWords)) return zynb_sim::kAckOnly;
    if (s.reply.size() < out.size()) {
      // Not enough answer: what there is, then its first word again; the
      // queue keeps it all.
      const int first = s.reply.empty() ? 0 : s.reply.front();
      std::fill(out.begin(), out.end(), first);
      std::copy(s.reply.begin(), s.reply.end(), out.begin());
      return zynb_sim::kDone;
    }
    for (int& word : out) {
      word = s.reply.front();
      s.reply.pop_front();
    }
    if (s.reply.empty()) s.status |= kStatusReplyEmpty;
    return zynb_sim::kDone;
  }
  if (a == 0x2701) return zynb_sim::ReadOne(out, s.status);
  if (a == 0x2702) return zynb_sim::ReadOne(out, s.reg2);

  const int head = HeadOffset(a);
  if (head >= 0 || zynb_sim::In(a, kMemBase, kMemEnd)) {
    const size_t offset = head >= 0 ? static_cast<size_t>(head) : a - kMemBase;
    const size_t size = head >= 0 ? kMemHeadWords : kAsicMemWords;
    if (s.memory.empty()) {
      // Not written yet: zeros, as the reply already holds.
      return out.size() <= size - offset ? zynb_sim::kDone : zynb_sim::kAckOnly;
    }
    return zynb_sim::ReadBlock(std::span<const int>(s.memory).first(size), offset, out);
  }
  return zynb_sim::kNotMine;
}

int zynbSIM::AsicWrite_(uint32_t a, std::span<const int> in) {
  Asic& s = asic_;
  switch (a) {
    case kQueueAddr: {
      const size_t room = static_cast<size_t>(kAsicQueueWords - 1 - s.commandCount);
      const size_t n = std::min(in.size(), room);
      std::copy_n(in.begin(), n, s.command.begin() + s.commandCount);
      s.commandCount += static_cast<int>(n);
      return n == in.size() ? zynb_sim::kDone : zynb_sim::kAckOnly;
    }
    case 0x2700:
      AsicControl_(in[0]);
      return zynb_sim::OneWord(in.size());
    case 0x2702:
      return zynb_sim::WriteOne(in, s.reg2);
    default:
      break;
  }

  const int head = HeadOffset(a);
  if (head >= 0 || zynb_sim::In(a, kMemBase, kMemEnd)) {
    if (s.memory.empty()) s.memory.assign(kAsicMemWords, 0);
    const size_t offset = head >= 0 ? static_cast<size_t>(head) : a - kMemBase;
    const size_t size = head >= 0 ? kMemHeadWords : kAsicMemWords;
    const int result = zynb_sim::WriteBlock(std::span<int>(s.memory).first(size), offset, in);
    // The register file at 0xA200-0xA20C takes overlong blocks silently.
    return zynb_sim::In(a, 0xA200, 0xA20C) ? zynb_sim::kDone : result;
  }
  return zynb_sim::kNotMine;
}
