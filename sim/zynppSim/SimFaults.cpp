// Parsing and handing out the injected faults.
#include "SimFaults.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "zynpp/zynppWire.h"

namespace zynppsim {

namespace {

// Accepts text only if strtol consumed all of it, so "12ms" fails at the "m" and empty text is
// refused. `out` is written even when the check fails, so callers use it only after a true result.
bool ToInt(const std::string& text, long lo, long hi, long& out) {
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && out >= lo && out <= hi;
}

// Reads and resets the slot under a single lock, so of two threads asking at the same moment only
// one gets the fault. `empty` is the slot's "nothing pending" value.
template <typename T>
T Take(std::mutex& m, T& slot, T empty) {
  std::lock_guard<std::mutex> lock(m);
  T v = slot;
  slot = empty;
  return v;
}

}  // namespace

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Each round skips blanks, then one word. For "errstack 5 disk  full" and n = 2, `pos` goes 0, 8,
// 9, 10 and ends at 11, giving "disk  full" with its inner blanks intact, which rejoining Words
// would lose.
std::string Tail(const std::string& text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return {};
    pos = text.find_first_of(" \t", pos);
    if (pos == std::string::npos) return {};
  }
  pos = text.find_first_not_of(" \t", pos);
  return pos == std::string::npos ? std::string() : text.substr(pos);
}

// Entries keep their surrounding blanks; the parsers split them with Words again, which drops
// them.
std::vector<std::string> Instructions(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ';')) {
    if (!Words(part).empty()) out.push_back(part);
  }
  return out;
}

std::string CallName(std::uint32_t op) {
  using zynpp::wire::Op;
  // Built once, on the first call. These names are what "answer" and "hold" instructions are
  // compared with, so changing one changes the instruction that reaches the call.
  static const std::map<Op, std::string> names = {
      {Op::kAbort, "Abort"}, {Op::kGetRev, "GetRev"}, {Op::kGetDataPort, "GetDataPort"},
      {Op::kGetErrPort, "GetErrPort"}, {Op::kGetDataPath, "GetDataPath"}, {Op::kSetDataPath, "SetDataPath"},
      {Op::kGetParamSetup, "GetParamSetup"}, {Op::kGetParamType, "GetParamType"}, {Op::kGetParam, "GetParam"},
      {Op::kSetParam, "SetParam"}, {Op::kGetParamBuf, "GetParamBuf"}, {Op::kSetParamBuf, "SetParamBuf"},
      {Op::kParamSync, "ParamSync"}, {Op::kSetChipOffset, "SetChipOffset"}, {Op::kStart, "Start"},
      {Op::kStop, "Stop"}, {Op::kEnd, "End"}, {Op::kPause, "Pause"}, {Op::kResetCnt, "ResetCnt"},
      {Op::kMemClose, "MemClose"}, {Op::kUserCmd, "ExecUsrCmd"}, {Op::kChanSelect, "ChanSelect"},
      {Op::kSetSimTime, "SetSimTime"}, {Op::kSetSimStartDelay, "SetSimStartDelay"}, {Op::kGetConfig, "GetConfig"},
      {Op::kGetRecvStat, "GetRecvStat"}, {Op::kGetTime, "GetTime"}, {Op::kUpload, "UploadBuf"},
      {Op::kMemSync, "MemSync"}, {Op::kDataHello, "DataConnect"}, {Op::kQueryProtocol, "DataProtocol"},
      {Op::kQueryTypeDef, "GetTypeDef"}, {Op::kQueryFrameTypes, "GetFrameTypes"},
      {Op::kQueryAbortReq, "AbortReq"}, {Op::kQueryKillClient, "KillDataClient"}, {Op::kQueryKeep, "KeepFrame"},
  };
  const auto it = names.find(static_cast<Op>(op));
  return it == names.end() ? std::string() : it->second;
}

// Each branch tests the keyword and the word count together. Whatever matches none, such as "close
// data foo", reaches the final return with `err` empty, which tells the caller that the
// instruction is not one for this store; a bad number sets `err` instead.
bool Faults::Apply(const std::string& instruction, std::string& err) {
  err.clear();
  const std::vector<std::string> w = Words(instruction);
  if (w.empty()) return false;
  long v = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (w[0] == "stall" && w.size() == 3 && (w[1] == "cmd" || w[1] == "data")) {
    if (!ToInt(w[2], 0, 600000, v)) {
      err = "invalid stall time <" + w[2] + "> (0..600000 ms)";
      return false;
    }
    (w[1] == "cmd" ? commandStall_ : dataStall_) = static_cast<int>(v);
    return true;
  }
  if (w[0] == "answer" && w.size() == 3) {
    // The range spans both signs, so zero needs its own test.
    if (!ToInt(w[2], -2147483647L, 2147483647L, v) || v == 0) {
      err = "invalid answer code <" + w[2] + "> (not 0)";
      return false;
    }
    // One code is kept per call: a second instruction for the same call replaces the first, while
    // those for other calls stay pending.
    answers_[w[1]] = static_cast<std::int32_t>(v);
    return true;
  }
  if (w[0] == "close" && w.size() >= 2 && w[1] == "cmd" && w.size() == 2) {
    closeCommand_ = true;
    return true;
  }
  if (w[0] == "close" && w.size() >= 2 && w[1] == "data") {
    if (w.size() == 2) {
      // Both kinds of data close share one slot, so the later instruction wins.
      dataClose_ = DataClose::kAtHeader;
      return true;
    }
    if (w.size() == 3 && w[2] == "mid") {
      dataClose_ = DataClose::kMidFrame;
      return true;
    }
  }
  if (w[0] == "keep" && w.size() >= 2 && w.size() <= 3 && (w[1] == "denied" || w[1] == "full")) {
    v = 1;
    if (w.size() == 3 && !ToInt(w[2], 1, 1000000000L, v)) {
      err = "invalid keep fault frame <" + w[2] + "> (1..1000000000)";
      return false;
    }
    // Sets only the error and its first frame, leaving `lateAfter` alone, so that "keep full 3"
    // and "keep late 5" combine in either order.
    keep_.error = w[1] == "denied" ? EACCES : ENOSPC;
    keep_.from = static_cast<std::uint64_t>(v);
    return true;
  }
  if (w[0] == "keep" && w.size() == 3 && w[1] == "late") {
    if (!ToInt(w[2], 1, 1000000000L, v)) {
      err = "invalid keep report delay <" + w[2] + "> (1..1000000000 frames)";
      return false;
    }
    keep_.lateAfter = static_cast<std::uint64_t>(v);
    return true;
  }
  if (w[0] == "dump" && w.size() == 2 && w[1] == "late") {
    dumpLate_ = true;
    return true;
  }
  if (w[0] == "hold" && w.size() == 2) {
    // The count at this moment is the baseline: with 2 dumps already sent, the held call waits for
    // the third.
    hold_ = w[1];
    holdDumps_ = dumpsSent_;
    return true;
  }
  if (w[0] == "hdrerr" && w.size() == 2) {
    // Zero is refused because it is the slot's value for no pending error.
    if (!ToInt(w[1], 1, 2147483647L, v)) {
      err = "invalid header error code <" + w[1] + "> (above 0)";
      return false;
    }
    headerError_ = static_cast<std::int32_t>(v);
    return true;
  }
  return false;
}

int Faults::TakeCommandStall() { return Take(mutex_, commandStall_, 0); }
int Faults::TakeDataStall() { return Take(mutex_, dataStall_, 0); }
bool Faults::TakeCloseCommand() { return Take(mutex_, closeCommand_, false); }
// Not done with the Take template, which would also clear a pending close of the other kind.
bool Faults::TakeDataClose(DataClose kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dataClose_ != kind) return false;
  dataClose_ = DataClose::kNone;
  return true;
}
std::int32_t Faults::TakeHeaderError() { return Take(mutex_, headerError_, 0); }
bool Faults::TakeDumpLate() { return Take(mutex_, dumpLate_, false); }
KeepFault Faults::TakeKeepFault() { return Take(mutex_, keep_, KeepFault{}); }

// A call with another name leaves the hold in place. The baseline is handed out for the caller to
// pass to AwaitDump.
bool Faults::TakeHold(const std::string& call, std::uint64_t& dumpsBefore) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hold_.empty() || hold_ != call) return false;
  hold_.clear();
  dumpsBefore = holdDumps_;
  return true;
}

// The count rises under the mutex, so a waiter cannot miss it between testing its condition and
// going to sleep. Notifying after the unlock lets the woken thread take the mutex at once.
void Faults::DumpSent() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++dumpsSent_;
  }
  dumped_.notify_all();
}

bool Faults::AwaitDump(std::uint64_t dumpsBefore, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so a dump sent between TakeHold and this call returns
  // true immediately. The wait releases the mutex, without which DumpSent could not count.
  return dumped_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return dumpsSent_ > dumpsBefore; });
}

bool DropInstruction(const std::string& instruction, std::uint64_t& first, std::uint64_t& count, std::string& err) {
  err.clear();
  const std::vector<std::string> w = Words(instruction);
  if (w.empty() || w[0] != "drop") return false;
  constexpr long kMost = 1000000000L;
  long v = 0;
  if (w.size() < 2 || w.size() > 3) {
    err = "invalid drop <" + instruction + "> (drop <first> [<n>])";
    return false;
  }
  if (!ToInt(w[1], 0, kMost, v)) {
    err = "invalid drop position <" + w[1] + "> (0..1000000000)";
    return false;
  }
  // Written before the count is parsed, so after a false result `first` may already have changed;
  // the outputs count only when true is returned.
  first = static_cast<std::uint64_t>(v);
  count = 1;
  if (w.size() == 3) {
    if (!ToInt(w[2], 1, kMost, v)) {
      err = "invalid drop count <" + w[2] + "> (1..1000000000)";
      return false;
    }
    count = static_cast<std::uint64_t>(v);
  }
  return true;
}

void DropPlan::Add(std::uint64_t first, std::uint64_t count) { ranges_.push_back(Range{first, count}); }

bool DropPlan::Take(std::uint64_t cycle) {
  bool dropped = false;
  for (Range& r : ranges_) {
    // Testing `cycle >= r.first` first keeps the unsigned subtraction from wrapping. With first 3
    // and count 2, cycles 3 and 4 match. The loop does not stop at a match, so overlapping ranges
    // are each marked as begun.
    if (r.armed && cycle >= r.first && cycle - r.first < r.count) {
      r.begun = true;
      dropped = true;
    }
  }
  // Removes a range on its last cycle: for first 3 and count 2, at cycle 4, since 4 + 1 >= 3 + 2.
  // Unarmed ranges stay whatever the cycle, as they belong to a later acquisition.
  std::erase_if(ranges_, [cycle](const Range& r) { return r.armed && cycle + 1 >= r.first + r.count; });
  return dropped;
}

// Ranges that have begun go first, so that a partly used one is not applied again; the rest, new
// or not yet reached, are then armed.
void DropPlan::NewAcquisition() {
  std::erase_if(ranges_, [](const Range& r) { return r.begun; });
  for (Range& r : ranges_) r.armed = true;
}

std::optional<std::int32_t> Faults::TakeAnswer(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = answers_.find(call);
  if (it == answers_.end()) return std::nullopt;
  // Copied before the erase, which invalidates the iterator.
  const std::int32_t code = it->second;
  answers_.erase(it);
  return code;
}

}  // namespace zynppsim
