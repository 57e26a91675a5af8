// The front-end simulator: construction, reset, the link entry points
// (packet write, reply read, status, time-out) and logging.
#include "zyn/dfe/zynbSIM.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "zyn/dfe/zynbSCASIM.h"
#include "zyn/dfe/zynbSVSSIM.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr size_t kMaxLogLine = 1023;
// Seven days of 86400 seconds, the wait that Timeout_ uses for a negative time-out.
constexpr long long kWeekSeconds = 604800;

// Registers 0x8402-0x8404: set by the constructor only.
constexpr std::array<int, 3> kSensorInitWords{0x434DACE4, static_cast<int>(0xC4563CC0u), 0};

// Reverses the byte order, so 0x01020304 becomes 0x04030201; the unsigned cast keeps the bit
// pattern of negative words.
uint32_t Swap(int word) { return __builtin_bswap32(static_cast<uint32_t>(word)); }

}  // namespace

zynbSIM::Ptr zynbSIM::Make(int master) {
  auto sim = std::make_unique<zynbSIM>(master);
  // release() gives up ownership before Ptr takes it, so the object is destroyed once, through
  // Delete.
  return Ptr(sim.release(), &zynbSIM::Delete);
}

void zynbSIM::Delete(zynbSIM* sim) { std::default_delete<zynbSIM>()(sim); }

zynbSIM::zynbSIM() { Init_(1); }

zynbSIM::zynbSIM(int master) { Init_(master); }

zynbSIM::~zynbSIM() = default;

// Reset_ must come last: it derives the link status from valid_ and reuses the buffers sized here.
// A failed allocation does not leave the constructor; it yields an object with valid_ 0, whose
// Write and Read return 0.
void zynbSIM::Init_(int master) {
  master_ = master;
  hostOrder_ = std::endian::native == std::endian::big ? 1 : 0;
  sensorStored_ = kSensorInitWords;
  SetId_(kIdWord);
  telErrGain_.fill(1.0);
  if (const char* items = std::getenv("ZYN_SIM_TELERR")) TelErr(items);
  try {
    reply_.assign(kReplyWords, 0);
    for (std::vector<int>& prog : seq_.prog) prog.assign(kProgWords, 0);
    asic_.command.assign(kAsicQueueWords, 0);
    if (master_ != 0) {
      cfgRegs_.assign(kCfgWords, 0);
      localRegs_.assign(kLocalWords, 0);
      // Version, serial number and identity words of the interface card.
      localRegs_[5] = 0x1000;
      localRegs_[40] = 0x0001123A;
      localRegs_[41] = static_cast<int>(0xB1000191u);
      localRegs_[45] = 0x749915D9;
      localRegs_[46] = 0x12345678;
      localRegs_[47] = 0xABCD;
    }
    valid_ = 1;
  } catch (const std::bad_alloc&) {
    valid_ = 0;
  }
  const double now = zynbMonoTime();
  seq_.startTime = now;
  shutter_.updateTime = now;
  Reset_();
}

void zynbSIM::Invalidate_() {
  // Cleared before Reset_, which then sets kLinkBroken instead of kLinkIdle.
  valid_ = 0;
  Reset_();
}

// Returns the board to its start state and destroys the simulators below it. The identity, the
// time-out, forced reads and the ASIC simulators are left as they are.
void zynbSIM::Reset_() {
  for (std::unique_ptr<zynbSIM>& child : children_) child.reset();
  linkStatus_ = valid_ != 0 ? kLinkIdle : kLinkBroken;
  boardStatus_ = 1;
  position_ = 1;
  lastCommand_ = 1;
  serialSelect_ = 1;
  temperatureRaw_ = 596;

  // The program memories keep their allocation; everything else of the
  // sequencer starts from its idle state.
  std::array<std::vector<int>, 3> prog = std::move(seq_.prog);
  for (std::vector<int>& memory : prog) std::fill(memory.begin(), memory.end(), 0);
  const double now = zynbMonoTime();
  seq_ = Sequencer{};
  seq_.prog = std::move(prog);
  seq_.startTime = now;

  dac_ = Dac{};
  dadi_ = Dadi{};
  shutter_ = Shutter{};
  shutter_.updateTime = now;
  blocks_ = Blocks{};

  // The queue buffer is moved out before Asic{} replaces the struct and put back zeroed, because
  // AsicWrite_ copies into it without resizing.
  std::vector<int> command = std::move(asic_.command);
  std::fill(command.begin(), command.end(), 0);
  asic_ = Asic{};
  asic_.command = std::move(command);

  stored_.clear();
  // Cleared registers read 0 until written, except this one, which starts at 0x707F.
  stored_[0x8500] = 0x707F;
}

int zynbSIM::Reset() {
  Reset_();
  return 0;
}

int zynbSIM::Timeout(int seconds) {
  timeout_ = seconds;
  return 0;
}

// Zero returns at once, a negative value waits a week, and 5 sleeps 5000000 microseconds. The
// product is formed in long long since a week in microseconds exceeds 32 bits.
void zynbSIM::Timeout_() {
  if (timeout_ == 0) return;
  constexpr long long kUsPerSecond = 1000000;
  const long long seconds = timeout_ < 0 ? kWeekSeconds : timeout_;
  zynbMicroSleep(-1, seconds * kUsPerSecond);
}

// Links count from 1, so link 1 is slot 0. The result is null for a link out of range or an empty
// slot, and stays owned by this object.
zynbSIM* zynbSIM::Child(int link) const {
  if (link < 1 || link > kDownLinks) return nullptr;
  return children_[static_cast<size_t>(link - 1)].get();
}

// Runs one packet and leaves its answer in reply_ for Read. Returns count when the packet is
// accepted and 0 when it fails; linkStatus_ tells why.
int zynbSIM::Write(const int* words, int count) {
  linkStatus_ &= ~(kLinkAck | kLinkDataValid);
  if (valid_ == 0) {
    linkStatus_ = (linkStatus_ & ~kLinkUp) | kLinkSoftError;
    return 0;
  }
  // A null pointer becomes an empty packet, which is still executed.
  if (words == nullptr || count < 0) count = 0;

  uint32_t result = 0;
  if (hostOrder_ == 1) {
    std::vector<int> swapped(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) swapped[static_cast<size_t>(i)] = static_cast<int>(Swap(words[i]));
    result = Execute_(swapped, 1, reply_);
  } else {
    result = Execute_(std::span<const int>(words, static_cast<size_t>(count)), 1, reply_);
  }

  // Only a result with bit 31 set carries link flags; otherwise the acknowledge and data-valid
  // bits stay cleared and count is returned.
  if ((result & 0x80000000u) != 0) {
    if ((result & kLinkSoftError) != 0) {
      linkStatus_ = (linkStatus_ & ~kLinkUp) | kLinkSoftError;
      return 0;
    }
    linkStatus_ |= static_cast<int>(result & (kLinkAck | kLinkDataValid));
    if ((linkStatus_ & kLinkAck) == 0) {
      // Nothing answered: a real link waits for its time-out.
      Timeout_();
      // With a time-out of 0 an unanswered write still returns count, so only the missing kLinkAck
      // shows it.
      if (timeout_ != 0) return 0;
    } else if ((linkStatus_ & kLinkDataValid) == 0) {
      return 0;  // the board refused the access
    }
  }
  return count;
}

// Copies from the start of reply_ without consuming it, so a second call gives the same words.
// Words past kReplyWords are zeroed and still counted in the result.
int zynbSIM::Read(int* words, int count) {
  if (valid_ == 0 || words == nullptr || count <= 0) return 0;
  const int inside = std::min(count, kReplyWords);
  for (int i = 0; i < inside; ++i) {
    const int word = reply_[static_cast<size_t>(i)];
    words[i] = hostOrder_ == 1 ? static_cast<int>(Swap(word)) : word;
  }
  std::fill(words + inside, words + count, 0);
  return count;
}

// ---- logging ----

// Without a listener the text goes to standard output at once or not at
// all: a reader that stopped reading costs the line, never the caller.

void zynbSIM::Emit_(const std::string& text, bool toVerbose, bool toLog) {
  // With both flags set the text goes out twice, to the listener as levels 1 and 2.
  if (toVerbose) {
    if (listener_ != nullptr) {
      listener_->Logger(1, text.c_str());
    } else {
      zynbWriteNoWait(STDOUT_FILENO, text);
    }
  }
  if (toLog) {
    if (listener_ != nullptr) {
      listener_->Logger(2, text.c_str());
    } else {
      zynbWriteNoWait(STDOUT_FILENO, text);
    }
  }
}

void zynbSIM::Verbose(const char* format, ...) {
  // Skips the formatting when neither level would pass the text on.
  if (verboseLevel_ <= 0 && logLevel_ <= 0) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbStrCut(zynbVFmt(format, args), kMaxLogLine);
  va_end(args);
  Emit_(text, verboseLevel_ > 0, logLevel_ > 0);
}

void zynbSIM::Log(const char* format, ...) {
  // Unlike Verbose, this ignores both levels and drops the text without a listener.
  if (listener_ == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbStrCut(zynbVFmt(format, args), kMaxLogLine);
  va_end(args);
  listener_->Logger(2, text.c_str());
}
