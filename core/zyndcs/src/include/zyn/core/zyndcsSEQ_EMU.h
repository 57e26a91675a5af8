// The sequencer program emulator: executes a compiled program word by word
// in software and stops at every EXEC, so that callers (the program timing
// analyses, the tick-accurate run zyndcsSEQ::SimPrg, the server's
// "prginit"/"prgrun"/"prgstep") can see which patterns the hardware would
// run, in order.
//
// Bounds: a program in the RAM may loop without ever reaching an EXEC
// (LOOP_INF ... END with nothing inside, or LOOP 65535 around NOPs). One
// Step therefore executes at most kMaxStepWords words and then stops with
// an error; a caller that wants a bound over many Steps sets `budget`.
//
// Threads: none; an emulator belongs to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zyn/core/zyndcs_seqp_t.h"

// A time in sequencer ticks: ticks plus megaticks (1,000,000 ticks each).
struct zyndcs_ticks_t {
  int ticks = 0;
  int megaticks = 0;

  long long Total() const { return static_cast<long long>(megaticks) * 1000000LL + ticks; }
};

class zyndcsSEQ_EMU {
 public:
  static constexpr int kMaxCalls = 64;   // open subroutine calls
  static constexpr int kMaxLoops = 128;  // open loops
  // Words one Step may execute without stopping at an EXEC.
  static constexpr long long kMaxStepWords = 1LL << 22;

  struct Loop {
    int start = 0;     // address of the first word of the body
    int count = 0;     // passes left; -1 endless
    int infinite = 0;  // opened by LOOP_INF
  };

  zyndcsSEQ_EMU() = default;
  zyndcsSEQ_EMU(const zyndcsSEQ_EMU&) = default;
  zyndcsSEQ_EMU& operator=(const zyndcsSEQ_EMU&) = default;
  virtual ~zyndcsSEQ_EMU() = default;

  // Clears both stacks, the program counter, the error text, the flags,
  // the repeat count, the position and the word counter; pattern address
  // -1. Owner, program and infinite-loop count stay.
  void Reset();
  // Takes a copy of `prg` for sequencer instance `owner` and resets.
  void Load(const zyndcs_seqp_t& prg, int owner);

  // Runs words from the program counter until an EXEC with a repeat count
  // above 0 (EXEC flag; the program counter stays on it), the end of the
  // program (finished flag) or an error (error flag, text in `error`).
  // Returns the finished flag. The caller moves past an EXEC with Next().
  int Step();
  // Moves the program counter beyond the EXEC at which Step stopped.
  void Next() { ++pc; }

  const uint32_t* Code() const { return program.code.data(); }

  int owner = -1;          // instance of the sequencer whose program is loaded
  int patAddress = -1;     // address field of the EXEC Step stopped at; -1 none
  int repeat = 0;          // repeat field of that EXEC
  int infLoops = 0;        // passes of an infinite loop; 0 or less endless
  long long position = 0;  // ticks of the current EXEC passed by SimPrg
  std::array<int, kMaxCalls> returns{};
  int returnDepth = 0;
  std::array<Loop, kMaxLoops> loops{};
  int loopDepth = 0;
  int pc = 0;                 // address of the next word
  std::string error;          // text of the last error
  int errorFlag = 0;
  int finished = 0;
  int execFlag = 0;
  int infPass = 0;            // cleared when an infinite loop opens; set by callers
  int infEnd = 0;             // an infinite loop ended a pass with infPass clear
  long long executed = 0;     // words executed since the last reset
  long long budget = 0;       // above 0: at most this many words since the reset
  zyndcs_seqp_t program;

 private:
  int Fail_(const std::string& text);
};
