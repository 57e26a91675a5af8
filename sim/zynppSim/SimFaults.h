// Faults a test can inject into the simulated process, each taking effect
// once (at the next occasion), from $ZYNPP_SIM_FAULTS at start (instructions
// separated by ';') or from the user command "fault <instruction>":
//
//   stall cmd <ms>        the next command reply comes <ms> late
//   stall data <ms>       the next frame header comes <ms> late
//   answer <call> <code>  the next <call> (a zynpp call name without the
//                         prefix: SetParamBuf, UploadBuf, Start, ...) is
//                         answered with <code> (-1, 402, ...) and does nothing
//   close cmd             the process closes its command link (and ends)
//                         after the next reply
//   close data            the next frame header is not sent: the data link
//                         is closed instead
//   close data mid        the data link is closed half-way through the
//                         pixels of the next acknowledged frame
//   hdrerr <code>         the next acknowledged frame carries error <code>
//                         and no pixels
//   frames off|on         stop or resume frame production
//   drop <first> [<n>]    the process drops cycles <first> .. <first>+n-1
//                         (n 1 unless given) of the next acquisition
//                         (DropPlan)
//   errstack <code> <text>  send an error-stack record
//   errstack none         (at start only) serve no error stack: greeting 0
//   keep denied [<n>]     the keeps of the next exposure fail from its n-th
//                         frame kept on (n 1 unless given) as in a folder
//                         the process may not write: EACCES at the create
//   keep full [<n>]       the same as on a full disk: ENOSPC at the write
//   keep late <n>         the report of the next exposure's first frame that
//                         could not be kept is held back until n frames of
//                         the exposure have gone out (its last one, for an
//                         exposure of n frames), as from a process that
//                         learns late that a frame did not reach its disk
//   hold <call>           the next <call> waits, before the process takes
//                         it, until a queue dump has gone out to a data
//                         client since the instruction (at most half the
//                         reply time-out), as on a loaded machine where the
//                         command link lags behind the data links; a dump
//                         sent into its client's cancel (dump late) does
//                         not count
//   dump late             the next queue dump offered to a data client
//                         waits until that client cancels its requests,
//                         and goes out just ahead of the cancel's answer:
//                         under way as the cancel comes, it is dropped by
//                         the client and offered again, as on a loaded
//                         machine where the data link lags behind the
//                         client's own decision to stop
//
// "The next exposure" begins at the next start or counter reset after the
// instruction (SimKeeper.h); the keep instructions may be combined.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zynppsim {

enum class DataClose { kNone, kAtHeader, kMidFrame };

// What the keeps of one exposure run into (the "keep" instructions).
struct KeepFault {
  int error = 0;                // errno every keep fails with from frame `from` on; 0: none
  std::uint64_t from = 1;       // counted from 1 over the frames the exposure keeps
  std::uint64_t lateAfter = 0;  // the first failure's report waits for this many frames sent; 0: not held
};

class Faults {
 public:
  // Takes an instruction that concerns only this store; false when it is
  // not one of them (`err` then stays empty) or when it is malformed (`err`
  // says why).
  bool Apply(const std::string& instruction, std::string& err);

  int TakeCommandStall();
  int TakeDataStall();
  std::optional<std::int32_t> TakeAnswer(const std::string& call);
  bool TakeCloseCommand();
  // Takes a pending data-link close of kind `kind` (another kind stays).
  bool TakeDataClose(DataClose kind);
  std::int32_t TakeHeaderError();
  // The keep faults set for the next exposure (none when nothing is set).
  KeepFault TakeKeepFault();
  // "hold <call>": true once for the call held, with the number of dumps
  // that had gone out when the instruction came.
  bool TakeHold(const std::string& call, std::uint64_t& dumpsBefore);
  // A queue dump went out to a data client (any thread).
  void DumpSent();
  // "dump late": true once for the dump offered next.
  bool TakeDumpLate();
  // Waits until more than `dumpsBefore` dumps have gone out, at most
  // `timeoutMs`; false when none came.
  bool AwaitDump(std::uint64_t dumpsBefore, int timeoutMs);

 private:
  std::mutex mutex_;
  int commandStall_ = 0;
  int dataStall_ = 0;
  std::map<std::string, std::int32_t> answers_;
  bool closeCommand_ = false;
  DataClose dataClose_ = DataClose::kNone;
  std::int32_t headerError_ = 0;
  KeepFault keep_;
  std::string hold_;               // the call held ("" none)
  std::uint64_t holdDumps_ = 0;    // dumps gone out when the hold was set
  std::uint64_t dumpsSent_ = 0;
  bool dumpLate_ = false;
  std::condition_variable dumped_;
};

// Cycles the process drops at its own end: produced and counted, but
// offered to no data client, as if every client had fallen behind (each
// finds them in the `lost` of its next frame of the type). Positions count
// the cycles of an acquisition from 0; an acquisition begins at a start, a
// counter reset and a change of the setup in force. A range serves the
// first acquisition that begins after it was added and drops a cycle of it
// (acquisitions that end before its first cycle leave it waiting); it goes
// when the next one begins, or once its last cycle has passed. The last
// cycle of a burst or exposure is never dropped: a process always holds its
// newest frame. The frame source keeps the plan under its own lock.
class DropPlan {
 public:
  void Add(std::uint64_t first, std::uint64_t count);
  // Whether cycle `cycle` of the running acquisition is dropped.
  bool Take(std::uint64_t cycle);
  void NewAcquisition();

 private:
  struct Range {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool armed = false;  // an acquisition has begun since it was added
    bool begun = false;  // it has dropped a cycle
  };
  std::vector<Range> ranges_;
};

// "drop <first> [<n>]": true with the range (n 1 unless given); false when
// the instruction is no drop (`err` empty) or is malformed (`err` says why).
bool DropInstruction(const std::string& instruction, std::uint64_t& first, std::uint64_t& count, std::string& err);

// Splits a text at blanks.
std::vector<std::string> Words(const std::string& text);
// The text after its first `n` words, leading blanks dropped.
std::string Tail(const std::string& text, std::size_t n);
// Splits $ZYNPP_SIM_FAULTS-style text at ';' (blank entries dropped).
std::vector<std::string> Instructions(const std::string& text);
// The call name of a wire operation code ("SetParamBuf"), or "" when unknown.
std::string CallName(std::uint32_t op);

}  // namespace zynppsim
