// Routing of link packets through the simulated board chain: routing words
// pass a packet on through a down-link, word 2 accesses the registers of the
// board reached, word 8 carries a link command that sets the board's
// position and switches its down-links. Also the walks over the chain that
// synchronise and pause the sequencers.
#include <algorithm>
#include <string>

#include "zyn/dfe/zynbSIM.h"
#include "zynb/zynbStr.h"

namespace {

constexpr uint32_t kResultFlag = 0x80000000u;
constexpr uint32_t kNoAck = kResultFlag;
constexpr uint32_t kAckOnly = kResultFlag | 0x1u;
constexpr uint32_t kChildInvalid = kResultFlag | 0x4000u;

constexpr int kWordRegister = 2;
constexpr int kWordLinkCommand = 8;
constexpr int kFirstRoutingWord = 5;  // 5, 6, 7: down-links 1, 2, 3
constexpr int kAddrNoBoard = 0x100;   // never answered by a board

constexpr int kCommandReset = 0x8000;

// Board status bits of down-links 1, 2 and 3.
constexpr std::array<int, zynbSIM::kDownLinks> kDownLinkBit{0x4, 0x10000, 0x20000};

// " 0x%08x" per word: the dump of a packet or of written data.
std::string HexWords(std::span<const int> words) {
  std::string text;
  text.reserve(words.size() * 11);
  for (const int word : words) text += zynbFmt(" 0x%08x", static_cast<unsigned>(word));
  return text;
}

}  // namespace

bool zynbSIM::DownLinkOn_(int link) const { return (boardStatus_ & kDownLinkBit[static_cast<size_t>(link)]) != 0; }

uint32_t zynbSIM::Execute_(std::span<const int> packet, int depth, std::span<int> reply) {
  const bool logging = verboseLevel_ > 0 || logLevel_ > 0;
  if (logging) Verbose("zynbSIM: execute %s\n", HexWords(packet).c_str());
  if (packet.empty()) return kAckOnly;

  const int word = packet[0];
  if (word >= kFirstRoutingWord && word < kFirstRoutingWord + kDownLinks) {
    const int link = word - kFirstRoutingWord;
    zynbSIM* child = children_[static_cast<size_t>(link)].get();
    if (!DownLinkOn_(link) || packet.size() < 2 || child == nullptr) return kAckOnly;
    if (child->valid_ == 0) return kChildInvalid;
    return child->Execute_(packet.subspan(1), depth + 1, reply);
  }

  if (word == kWordRegister) {
    if (position_ != depth) return kNoAck;
    if (packet.size() < 3) return kAckOnly;
    const int addr = packet[1];
    if (addr == kAddrNoBoard) return kNoAck;
    if (packet[2] != 0) {
      const int count = packet[2] & 0xFFFF;
      if (logging) Verbose("zynbSIM: read from addr = 0x%08x, size = %d\n", addr, count);
      // The reply buffer bounds what a single request can return; a larger
      // request gets what fits and is reported incomplete.
      const int inside = std::min(count, static_cast<int>(reply.size()));
      int result = ReadAddr_(addr, reply.first(static_cast<size_t>(inside)));
      if (inside < count && result == kAccessDone) result = kAccessAckOnly;
      return kResultFlag | static_cast<uint32_t>(result);
    }
    const std::span<const int> data = packet.subspan(3);
    if (logging) Verbose("zynbSIM: write to addr = 0x%08x, buffer =%s\n", addr, HexWords(data).c_str());
    return kResultFlag | static_cast<uint32_t>(WriteAddr_(addr, data));
  }

  if (word == kWordLinkCommand) {
    if (packet.size() >= 2) LinkCommand_(packet[1]);
    return 0;
  }

  return kAckOnly;
}

void zynbSIM::LinkCommand_(int command) {
  lastCommand_ = command;
  if ((command & kCommandReset) != 0) {
    Reset_();
    return;
  }
  position_ = command & 0xF;
  const int nibble = (command >> 4) & 0xF;
  const std::array<bool, kDownLinks> on{(command & 0xFF) > 15, (command & 0xE0) != 0, nibble >= 3};
  for (size_t link = 0; link < on.size(); ++link) {
    if (!on[link]) {
      // The board behind stays, unreachable until the down-link is on again.
      boardStatus_ &= ~kDownLinkBit[link];
      continue;
    }
    if (!children_[link]) {
      auto child = std::make_unique<zynbSIM>(0);
      child->root_ = root_;
      child->listener_ = listener_;
      child->verboseLevel_ = verboseLevel_;
      children_[link] = std::move(child);
    }
    boardStatus_ |= kDownLinkBit[link];
  }
}

void zynbSIM::SyncStart(zynbSIM* origin) {
  if (valid_ != 0 && this != origin && seq_.sync != 0) SeqStart_();
  for (const std::unique_ptr<zynbSIM>& child : children_) {
    if (child) child->SyncStart(origin);
  }
}

void zynbSIM::SyncTrigger(zynbSIM* origin) {
  if (valid_ != 0 && this != origin && seq_.sync != 0) SeqTrigger_();
  for (const std::unique_ptr<zynbSIM>& child : children_) {
    if (child) child->SyncTrigger(origin);
  }
}

void zynbSIM::Pause() {
  if (valid_ != 0) SeqPause_();
  for (const std::unique_ptr<zynbSIM>& child : children_) {
    if (child) child->Pause();
  }
}
