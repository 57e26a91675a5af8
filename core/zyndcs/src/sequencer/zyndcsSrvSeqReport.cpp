// Sequencer reports for command replies: one clock pattern as read back
// from the pattern RAM, and the program read back from the program RAM as
// a listing with its execution time.
#include <string>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// The sequencer module n (from 1), or null with the server's error text.
zyndcsSEQ* SeqReportModule(zyndcsSRV& srv, int n) {
  if (srv.Controller() == nullptr) {
    srv.SetErr("no controller instance");
    return nullptr;
  }
  if (n < 1 || n > srv.Controller()->seq.Count()) {
    srv.Err("sequencer module index out of range [1,%d]", srv.Controller()->seq.Count());
    return nullptr;
  }
  zyndcsSEQ* seq = dynamic_cast<zyndcsSEQ*>(srv.Controller()->seq[n - 1]);
  if (seq == nullptr) srv.Err("sequencer module %d is no program sequencer", n);
  return seq;
}

}  // namespace

int zyndcsSRV::GetPat(int n, int pattern, std::string& out) {
  out.clear();
  zyndcsSEQ* seq = SeqReportModule(*this, n);
  if (seq == nullptr) return -1;
  zyndcs_pat_ld_t pat;  // room for every state of the RAM
  pat.nstates = 0;
  if (seq->GetPat(pattern, &pat) != seq->Success()) return SetErr(seq->ErrMsg());
  seq->DumpPat(out, pat);
  for (int k = 0; k < 8; ++k) out += "^   ";
  for (int k = 0; k < 8; ++k) out += " ^  ";
  out += "^\n";
  out += "64  60  56  52  48  44  40  36   32  28  24  20  16  12  8   4  1  Clock\n";
  return 0;
}

int zyndcsSRV::GetPrg(int n, int mode, std::string& out) {
  out.clear();
  zyndcsSEQ* seq = SeqReportModule(*this, n);
  if (seq == nullptr) return -1;
  zyndcs_seqp_t prg;
  if (seq->GetPrg(&prg) != seq->Success()) return SetErr(seq->ErrMsg());
  double t = 0.0;
  if (prg.length > 0 && seq->ExecTime(&t, prg.code.data(), 0, prg.length) != seq->Success()) {
    return SetErr(seq->ErrMsg());
  }
  if (seq->DumpPrg(out, prg, mode) != seq->Success()) {
    out.clear();
    return SetErr(seq->ErrMsg());
  }
  out += t < 0.0 ? std::string("\n# Program Execution Time: infinite\n")
                 : zynbFmt("\n# Program Execution Time: %.6f s\n", t);
  return 0;
}
