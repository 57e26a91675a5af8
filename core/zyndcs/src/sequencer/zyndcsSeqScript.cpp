// Script blocks of sequencer programs.
//
// A script block is run by an outside script program ("zyndcsSeqTcl" for
// Tcl, "zyndcsSeqPython" for Python). This server does not provide those
// programs, so a program with a script block is refused with a text that
// names the script program it would need, and nothing of the script's
// inputs is kept.
#include "zyn/core/zyndcsSEQ.h"

namespace {

constexpr const char* kUnit = "core/zyndcs/src/zyndcsSeqScript";

}  // namespace

int zyndcsSEQ::Script_(const char* program, const std::string& /*text*/, std::FILE* /*debug*/,
                       const std::vector<zyndcs_key_assign_t>& /*params*/,
                       const std::vector<zyndcs_key_assign_t>& /*subrts*/,
                       const std::vector<zyndcs_pat_assign_t>& /*pats*/, std::vector<zyndcs_key_assign_t>* results,
                       int* loops) {
  if (results != nullptr) results->clear();
  if (loops != nullptr) *loops = 0;
  ErrMsg("script blocks are not supported: no script program support (%s)",
         program != nullptr ? program : "none");
  return BailOut(kUnit, __LINE__);
}
