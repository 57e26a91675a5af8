// The script block of a program file: the script runs once in every pass,
// when the first reading reaches it, and its results become the first
// source of `$name` values for the rest of the file. A compile-only check
// (zyndcsSEQ::CheckPrgFile) runs none and stops at it.
#include <algorithm>
#include <cstdio>

#include "zyndcsSeqPrgCompile.h"

int zyndcsSeqPrgCompile::RunScript_(const zyndcsSeqPrgLine& /*line*/, const std::string& program,
                                    const std::string& text) {
  // Refused before anything is started or written to the debug stream.
  if (!scriptBlock_.empty()) return Fail("%s", scriptBlock_.c_str());
  // A compile-only check runs nothing: the file is checked up to here, and
  // the failure that ends the compilation is no fault of the file.
  if (seq_.compileOnly_) {
    seq_.scriptSkipped_ = true;
    return Fail("script block not run");
  }
  // The first of several passes only measures: its script output would be
  // repeated, so the debug stream sees the later passes only.
  std::FILE* debug = passes_ > 1 && pass_ == 0 ? nullptr : seq_.ScriptDebug();
  if (debug != nullptr) {
    std::fprintf(debug, "SEQ%d: %s\n", seq_.Instance() + 1, given_.c_str());
    std::fflush(debug);
  }
  int loops = 0;
  if (seq_.Script_(program.c_str(), text, debug, use_, subrtDecl_, patAssign_, &results_, &loops) !=
      seq_.Success()) {
    return Fail("%s", seq_.ErrMsg());
  }
  passes_ = std::max(passes_, loops);
  return 0;
}

// ApplyResults_: zyndcsSeqPrgResults.cpp.
