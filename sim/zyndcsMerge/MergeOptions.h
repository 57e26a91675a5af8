// The merge process's command line:
//
//   zyndcsMerge -norql -ipc -id <slot> -name <list> [-cleanup] [-silent]
//               [-close] [-iv] [-lf] [-sv] [-cs <n>] [options...]
//
// What each option does here:
//   -id <slot>, -name <list>   the merger slot (0..3) and the list file; the
//                              first of each counts, a second one is refused
//   -cleanup                   the input files of merged entries are removed
//   -cs <n>                    rows of a frame copied and checked per step,
//                              a whole number 0..2147483647 (0: a whole frame)
//   -lf                        merged files may be larger than 2^31 - 1 bytes
//   -sv                        the merged files are not read back and checked
//   -silent, -close            the display of the merge (none, or closed at
//                              its end): this stand-in has no display
//   -iv                        accepted: no meaning this stand-in can give it
//                              (it names no file and leaves the inputs alone)
//   -norql, -ipc               the ways of the real program; this one works so
// Anything else is refused by name. A refusal is not the end of the reading:
// the slot and the list are still taken, so the merge can report it there.
#pragma once

#include <string>

#include "MergeFits.h"

namespace zyndcsmerge {

struct MergeOptions {
  long slot = -1;  // -1: none given, or not a number
  std::string list;
  bool cleanup = false;
  JoinSettings join;
  // The first option refused ("unknown option <x>", "option -id given
  // twice", "option -cs needs a value", "invalid value <x> of option -cs
  // (0..2147483647)"); empty when every option reads.
  std::string fault;
};

MergeOptions ReadMergeOptions(int argc, const char* const* argv);

}  // namespace zyndcsmerge
