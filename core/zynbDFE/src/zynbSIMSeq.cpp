// The sequencer of a simulated board: program and pattern memories, the
// control and status register, and a timing model that lets a started
// program run for its programmed time (or until a stop request has waited
// its end delay), with repeats that wait for triggers in trigger mode.
//
// Time advances only when the status is read (register 0x1000 or 0x6000).
#include <algorithm>
#include <bit>

#include "zyn/dfe/zynbSIM.h"
#include "zynb/zynbTime.h"
#include "zynbSIMAccess.h"

namespace {

// Control word bits.
constexpr int kSeqCtrlStart = 0x0001;
constexpr int kSeqCtrlNoSync = 0x0002;  // clear: synchronised mode
constexpr int kSeqCtrlStopAtBreak = 0x0008;
constexpr int kSeqCtrlRepeat = 0x0040;  // trigger mode: every repeat waits for a trigger
constexpr int kSeqCtrlTrigger = 0x0080;
constexpr int kSeqCtrlReset = 0x8000;

// Status word bits.
constexpr int kStatStarted = 0x0001;
constexpr int kStatRunning = 0x0002;
constexpr int kStatWaiting = 0x0004;
constexpr int kStatStopped = 0x0020;  // ended by a stop request
constexpr int kStatEnded = 0x0040;
constexpr int kStatFlagged = 0x0080;
constexpr int kStatBusy = 0x0100;
constexpr int kStatActive = kStatStarted | kStatRunning | kStatWaiting;

constexpr int kBoardSeqRunning = static_cast<int>(0x80000000u);

// Instruction field of a program word (bits 28-30).
constexpr int Instruction(int word) { return (word >> 28) & 7; }
constexpr int kInstrEndless = 4;

constexpr double kNotSet = -2.0;
constexpr double kDefaultTotal = 5.0;     // seconds, without a first timing value
constexpr double kDefaultEndDelay = 2.5;  // seconds, without a second timing value
constexpr double kEndlessPerRepeat = 1.0;

constexpr uint32_t kProgBase = 0x4000;
constexpr uint32_t kProgEnd = 0x57FF;

}  // namespace

int zynbSIM::SeqRead_(uint32_t a, std::span<int> out) {
  if (zynb_sim::In(a, kProgBase, kProgEnd)) {
    const uint32_t offset = a - kProgBase;
    return zynb_sim::ReadBlock(seq_.prog[offset / kProgWords], offset % kProgWords, out);
  }
  switch (a) {
    case 0x6000:
      SeqUpdate_();
      return zynb_sim::ReadOne(out, seq_.status);
    case 0x6002:
      return zynb_sim::ReadOne(out, seq_.reg6002);
    case 0x6003:
      return zynb_sim::ReadOne(out, seq_.reg6003);
    default:
      return zynb_sim::kNotMine;
  }
}

int zynbSIM::SeqWrite_(uint32_t a, std::span<const int> in) {
  if (zynb_sim::In(a, kProgBase, kProgEnd)) {
    const uint32_t offset = a - kProgBase;
    return zynb_sim::WriteBlock(seq_.prog[offset / kProgWords], offset % kProgWords, in);
  }
  switch (a) {
    case 0x0200:
      seq_.status |= kStatFlagged;
      return zynb_sim::kDone;
    case 0x0201:
      SeqStop_();
      return zynb_sim::kDone;
    case 0x0400: {
      // Two single floats (total time, end delay) and the repeat count.
      if (in.size() > 0) seq_.timing[0] = std::bit_cast<float>(in[0]);
      if (in.size() > 1) seq_.timing[1] = std::bit_cast<float>(in[1]);
      if (in.size() > 2) seq_.repeatCount = in[2];
      return in.size() == 3 ? zynb_sim::kDone : zynb_sim::kAckOnly;
    }
    case 0x6000:
      SeqControl_(in[0]);
      return zynb_sim::OneWord(in.size());
    case 0x6002:
      return zynb_sim::WriteOne(in, seq_.reg6002);
    case 0x6003:
      return zynb_sim::WriteOne(in, seq_.reg6003);
    case 0x6004:
      return zynb_sim::OneWord(in.size());
    default:
      return zynb_sim::kNotMine;
  }
}

void zynbSIM::SeqControl_(int c) {
  seq_.ctrl = c;
  seq_.sync = (c & kSeqCtrlNoSync) == 0 ? 1 : 0;
  if ((c & kSeqCtrlReset) != 0) {
    SeqStop_();
    seq_.paused = 0;
    seq_.repeatsLeft = 0;
    return;
  }
  if ((c & kSeqCtrlStart) != 0) {
    SeqStart_();
    if (seq_.sync != 0) root_->SyncStart(this);
  }
  if ((c & kSeqCtrlTrigger) != 0) {
    SeqTrigger_();
    if (seq_.sync != 0) root_->SyncTrigger(this);
  }
  if ((c & kSeqCtrlStopAtBreak) != 0 && (seq_.status & kStatRunning) != 0 && seq_.stopRequest == 0) {
    seq_.stopRequest = 1;
    seq_.stopTime = zynbMonoTime();
  }
}

void zynbSIM::SeqStart_() {
  if ((seq_.status & kStatActive) != 0) {
    // A paused program only gets its clock back.
    if ((seq_.status & kStatRunning) != 0 && seq_.paused != 0) {
      seq_.startTime = zynbMonoTime();
      seq_.paused = 0;
    }
    return;
  }

  const std::vector<int>& program = seq_.prog[0];
  const int first = Instruction(program[0]);
  if (first >= 1 && first <= 6) {
    boardStatus_ |= kBoardSeqRunning;
    seq_.repeatsLeft = 0;
    seq_.status = (seq_.status & ~(kStatWaiting | kStatStopped | kStatEnded)) | kStatStarted | kStatRunning;
    seq_.startTime = zynbMonoTime();
    const bool repeat = (seq_.ctrl & kSeqCtrlRepeat) != 0;
    const bool endless =
        std::any_of(program.begin(), program.end(), [](int word) { return Instruction(word) == kInstrEndless; });
    if (endless) {
      seq_.total = -1.0;
      if (repeat) {
        seq_.perRepeat = kEndlessPerRepeat;
        seq_.repeatsLeft = seq_.repeatCount;
      }
    } else {
      // A first timing value between -2 and 0 makes the program endless.
      seq_.total = seq_.timing[0] > kNotSet ? seq_.timing[0] : kDefaultTotal;
      if (repeat && seq_.repeatCount > 0) {
        seq_.perRepeat = seq_.total / (seq_.repeatCount + 1);
        seq_.total = seq_.perRepeat;
        seq_.repeatsLeft = seq_.repeatCount;
      }
    }
    seq_.endDelay = seq_.timing[1] > kNotSet ? seq_.timing[1] : kDefaultEndDelay;
  } else {
    seq_.total = 0.0;
    seq_.endDelay = 0.0;
  }
  seq_.stopRequest = 0;
}

void zynbSIM::SeqTrigger_() {
  if ((seq_.status & kStatWaiting) == 0) return;
  boardStatus_ |= kBoardSeqRunning;
  seq_.status = (seq_.status & ~kStatWaiting) | kStatRunning;
  seq_.startTime = zynbMonoTime();
  if (seq_.total < 0.0) {
    if (seq_.repeatsLeft < 0) ++seq_.repeatsLeft;
  } else if (seq_.repeatsLeft > 0) {
    --seq_.repeatsLeft;
  }
}

void zynbSIM::SeqUpdate_() {
  if (seq_.paused != 0 || (seq_.status & (kStatRunning | kStatWaiting)) != kStatRunning) return;
  const double now = zynbMonoTime();
  const double t = now - seq_.startTime;

  if ((seq_.ctrl & kSeqCtrlRepeat) != 0 && seq_.repeatsLeft > 0 && t >= seq_.perRepeat) {
    // One repeat done: wait for the trigger of the next.
    boardStatus_ &= ~kBoardSeqRunning;
    seq_.status = (seq_.status & ~kStatRunning) | kStatWaiting;
    return;
  }

  const bool timeUp = seq_.total >= 0.0 && t > seq_.total;
  // A stop request ends the program once its end delay has passed, provided
  // the program would not have ended by itself within that delay.
  const bool requestDone = seq_.stopRequest != 0 && seq_.endDelay >= 0.0 &&
                           (seq_.total < 0.0 || seq_.startTime + seq_.total - seq_.stopTime >= seq_.endDelay) &&
                           now - seq_.stopTime > seq_.endDelay;
  if (!timeUp && !requestDone) return;
  if (!timeUp) seq_.status |= kStatStopped;
  SeqStop_();
}

void zynbSIM::SeqStop_() {
  boardStatus_ &= ~kBoardSeqRunning;
  seq_.stopRequest = 0;
  seq_.status = (seq_.status & ~(kStatActive | kStatBusy)) | kStatEnded;
}

void zynbSIM::SeqPause_() {
  if ((seq_.status & kStatRunning) == 0) return;
  // An endless program stays endless; a timed one keeps what it has to go.
  if (seq_.total >= 0.0) seq_.total = std::max(0.0, seq_.total - (zynbMonoTime() - seq_.startTime));
  seq_.paused = 1;
}
