// Sequencer programs: the instruction word and the compiled program record.
//
// A sequencer module executes its program from a program RAM of 2048 32-bit
// instruction words (module addresses 0x4000..0x47FF). One word:
//
//   bits 28-30  opcode (zyndcs_op below)
//   bit  31     always 0 in compiled words
//   bit  27     UNTIL flag (EXEC only)
//   bits 11-26  count: repeat count of EXEC, loop count of LOOP, 1 in JSR
//   bits  0-10  address: pattern RAM address (EXEC) or program address (JSR)
//
// The compiled program record holds the code, the number of words the
// program occupies from word 0, and the subroutine records that the program
// memory, the listings and the loop optimiser fill where they need them.
// The compiler writes only the code and the length; the shift-register word
// sets travel beside the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zyndcs_op {

enum : int {
  kNop = 0,      // no operation (filler)
  kExec = 1,     // run a pattern `count` times
  kLoop = 2,     // repeat up to the matching END `count` times
  kEnd = 3,      // end of the innermost loop
  kLoopInf = 4,  // endless loop up to the matching END
  kJsr = 5,      // call the subroutine at the address
  kReturn = 6,   // return from a subroutine
  kExit = 7,     // end of the program
};

constexpr uint32_t kExitWord = 0x70000000u;
constexpr uint32_t kLoopInfWord = 0x40010000u;
constexpr uint32_t kAddressMask = 0x7FFu;
constexpr int kCountShift = 11;
constexpr uint32_t kCountMask = 0xFFFFu;  // after the shift
constexpr uint32_t kUntilFlag = 0x08000000u;

constexpr int Opcode(uint32_t word) { return static_cast<int>((word >> 28) & 7u); }
constexpr int Address(uint32_t word) { return static_cast<int>(word & kAddressMask); }
constexpr int Count(uint32_t word) { return static_cast<int>((word >> kCountShift) & kCountMask); }

}  // namespace zyndcs_op

// One subroutine of a program.
struct zyndcs_subrt_t {
  static constexpr size_t kMaxName = 255;  // names are at most 255 characters

  int address = 0;    // program address of its first word
  int index = 0;      // its number in the table, from 0
  int length = 0;     // words from `address` up to and including its first RETURN
  double time = 0.0;  // execution time in seconds; -1 for an endless one
  std::string name;
};

// A compiled program.
struct zyndcs_seqp_t {
  static constexpr int kMaxWords = 2048;  // words of the program RAM
  static constexpr int kMaxSubrt = 64;

  std::array<uint32_t, kMaxWords> code{};          // instruction words
  int length = 0;                                  // words used from word 0, 0..2048
  std::array<zyndcs_subrt_t, kMaxSubrt> subrt{};  // subroutine records
  int nsubrt = 0;                                  // records in use
};

// One shift-register word set of a program: the bits that the program's
// script results ask to be shifted out before the program is loaded. A
// program carries kMaxSets of them; a size of 0 marks an unused set.
struct zyndcs_shift_t {
  static constexpr int kMaxSets = 32;  // sets per program
  static constexpr int kMaxBits = 288;  // bits per set
  static constexpr int kWords = 9;     // 32 bits each, first word first

  int size = 0;  // bits to shift out, 0..288
  std::array<uint32_t, kWords> word{};
};

// A name and its value as exchanged with the script of a program: the
// parameters it declares with USE, its SUBRT subroutines (value: execution
// time in milliseconds) and the results of its script.
struct zyndcs_key_assign_t {
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxValue = 255;

  std::string name;
  std::string value;
};

// A pattern name that a program assigns to a pattern table entry.
struct zyndcs_pat_assign_t {
  static constexpr size_t kMaxName = 63;

  int index = 0;  // pattern number, 0..511
  std::string name;
};
