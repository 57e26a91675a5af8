// Sequencer control commands: "seq", "seqwait", "checktim", and the trigger
// period check behind "checktim".
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSrvCmdSeqKit.h"
#include "zynb/zynbStr.h"

namespace {

// The scans below spell this limit out as "%127s". The buffer gets one more character for the
// terminating NUL, so both numbers must change together.
constexpr size_t kSeqMaxFunction = 127;
constexpr size_t kMaxEvent = 63;

}  // namespace

// Index 0 addresses all sequencers and is the default. The function word is checked before the
// case of no sequencers, so an unknown word is refused even then. "start" and "stop" must pass
// CheckExp in any case, "break" and "selftest" only when there are sequencers; "trigger", "pause"
// and "cont" do not ask it.
int zyndcsSRV::ExecSeq_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int option = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, option, reply)) return -1;
  int index = option == zyndcs_seqcmd::kAbsent ? 0 : option;
  std::vector<char> word(kSeqMaxFunction + 1, '\0');
  if (option == zyndcs_seqcmd::kAbsent) {
    int given = 0;
    // "2 start" yields both index and word. "2" alone yields only the number, so the word is
    // blanked and the command ends as a missing parameter. Without a leading number the text is
    // scanned again from its start for the word, and index 0 stays.
    const int read = zynbScanIndex(handle.args.c_str(), given, " %127s", word.data());
    if (read >= 1 && !zyndcs_seqcmd::IndexWordFits(zynbLeadWord(handle.args), reply)) return -1;
    if (read >= 1) index = given;
    if (read == 1) word[0] = '\0';
    if (read < 1 && std::sscanf(handle.args.c_str(), "%127s", word.data()) != 1) word[0] = '\0';
  } else if (std::sscanf(handle.args.c_str(), "%127s", word.data()) != 1) {
    word[0] = '\0';
  }
  const std::string function = zynbStrLower(word.data());
  if (function.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  // With no sequencers only index 0 passes, so "1 trigger" is an error there while "trigger" is
  // answered with OK.
  if (!zyndcs_seqcmd::AllValid(*this, index, reply)) return -1;

  const bool none = NumSeq() == 0;
  int rc = 0;
  if (function == "start" || function == "stop") {
    // Without sequencers these still start and stop the acquisition.
    if (CheckExp() != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    // Cleared before acting, as ExecStart_ and ExecStop_ do, so that this start or stop is not
    // undone by a restart after the command.
    ClearState(index);
    rc = function == "start" ? SeqStart(index, nullptr, 0.0) : SeqStop(index);
  } else if (function != "trigger" && function != "pause" && function != "cont" && function != "break" &&
             function != "selftest") {
    reply.Set("unknown sequencer command");
    return -1;
  } else if (none) {
    rc = 0;  // nothing to act on
  } else if (function == "trigger") {
    rc = SeqTrigger(index);
  } else if (function == "pause") {
    rc = SeqPause(index);
  } else if (function == "cont") {
    rc = SeqContinue(index);
  } else {
    if (CheckExp() != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    rc = function == "break" ? SeqBreak(index) : SelftestSeq(index);
  }
  if (rc != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecSeqWait_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int option = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, option, reply)) return -1;
  int index = option == zyndcs_seqcmd::kAbsent ? 0 : option;
  int interval = 100;
  int timeout = 10;
  // "[idx] [interval] [time-out] <event>": as many numbers as stand
  // before the event word.
  const auto numbers = zynbLeadNumbers(handle.args, option == zyndcs_seqcmd::kAbsent ? 3 : 2);
  const int before = zyndcs_seqcmd::NumbersBeforeWord(numbers, handle.args);
  // Negative only for blank text. When numbers alone are given, the last one is taken as the
  // event: "50 5" gives event "5", which is refused below as invalid.
  if (before < 0) {
    reply.Set("missing parameter");
    return -1;
  }
  // Only three numbers include an index: "2 50 5 end" is sequencer 2, interval 50, time-out 5,
  // while "50 5 end" leaves the index at 0. After "-module" at most two numbers are read, so the
  // option's index is not overwritten.
  const size_t at = before == 3 ? 1 : 0;
  if (at == 1 && !zyndcs_seqcmd::IndexWordFits(numbers[0].text, reply)) return -1;
  if (at == 1) index = numbers[0].value;
  if (before >= 2) {
    if (!zyndcs_seqcmd::ValuesFit(numbers, at, {"the interval", "the time-out"}, reply)) return -1;
    interval = numbers[at].value;
    timeout = numbers[at + 1].value;
  } else if (before == 1) {
    // A single number is the time-out and not an index: "2 trigger" waits on index 0 with time-out
    // 2 and interval 100.
    if (!zyndcs_seqcmd::ValuesFit(numbers, 0, {"the time-out"}, reply)) return -1;
    timeout = numbers[0].value;
  }
  const std::string event = zyndcs_seqcmd::WordAt(handle.args, before == 0 ? 0 : numbers[before - 1].end, kMaxEvent);
  const std::string name = zynbStrLower(event);
  int bit = 0;
  if (name == "trigger") {
    bit = zyndcsSEQ0::kEvtTrigger;
  } else if (name == "end") {
    bit = zyndcsSEQ0::kEvtEnd;
  } else if (name == "break") {
    bit = zyndcsSEQ0::kEvtBreak;
  } else {
    // Read with a byte bound: a character the bound cut is left out.
    reply.Set(zynbErrFit(zynbErrText("invalid event <").Quote(zynbWordShown(zynbUtf8Whole(event))).Say(">")));
    return -1;
  }
  if (!zyndcs_seqcmd::AllValid(*this, index, reply)) return -1;
  // SeqWait takes the time-out before the interval, the reverse of the order in the command.
  if (SeqWait(index, bit, timeout, interval) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

// Compares the program's shortest distance between sync pulses, in nanoseconds, with a period in
// seconds. The index counts from 1. Returns 0 when the period is long enough; otherwise the reason
// is left in the error text, which ExecCheckTim_ sends as its reply.
int zyndcsSRV::CheckTriggerPeriod(int n, double period) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (n < 1 || n > ctrl_->seq.Count()) return Err("sequencer module index out of range [1,%d]", ctrl_->seq.Count());
  // NaN and infinity must stop here, because llround below has no defined result for them.
  if (!std::isfinite(period) || period <= 0.0) return Err("invalid TIM period (%g)", period);
  zyndcsSEQ* seq = dynamic_cast<zyndcsSEQ*>(ctrl_->seq[n - 1]);
  if (seq == nullptr) return Err("sequencer module %d is no program sequencer", n);
  if (seq->TriggerFlag() == 0) return SetErr("sequencer is not in trigger mode");
  // Starts negative so that a program without sync pulses can be told from a distance of zero.
  double t = -1.0;
  if (seq->MinPulse(&t, zyndcsSEQ::kSyncBit) != seq->Success()) return SetErr(seq->ErrMsg());
  if (t < 0.0) return SetErr("sequencer program has no synchronization point!");
  // Whole nanoseconds on both sides: the period in whole microseconds
  // minus one microsecond is the longest interval accepted. (A period of
  // years is accepted without arithmetic.)
  constexpr double kMaxPeriod = 1e9;
  if (period >= kMaxPeriod) return 0;
  // A period of 0.001 is 1000 microseconds, so the limit is 999000 ns: 999000 passes and 999001
  // fails. Below the cutoff of 1e9 seconds the product stays under about 1e18, which a long long
  // holds.
  const long long limit = std::llround(period * 1e6) * 1000 - 1000;
  if (std::llround(t) <= limit) return 0;
  return SetErr("TIM period is too small");
}

int zyndcsSRV::ExecCheckTim_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int option = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, option, reply)) return -1;
  // The default is 1 and not 0, since the check works on one module. The index can come only from
  // "-module"; the remaining text is read as the period.
  const int index = option == zyndcs_seqcmd::kAbsent ? 1 : option;
  double period = 0.0;
  if (zynbStr2Double(handle.args, period) != 0) {
    reply.Set("missing parameter");
    return -1;
  }
  if (CheckTriggerPeriod(index, period) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}
