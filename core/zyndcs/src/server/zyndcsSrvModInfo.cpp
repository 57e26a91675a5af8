// The "modinfo" report: one block per front-end module of the controller,
// grouped by kind (sequencers, clock/bias modules, basic modules, ASIC
// modules, video converters, preamplifiers, shutters, AO camera heads,
// temperature controllers), then one block per acquisition module. The
// blocks of each kind are written by zyndcs_modinfo (zyndcsSrvModInfo.h);
// this file holds the grouping and the sequencer and clock/bias blocks.
//
// Nothing fails the report: a module call that fails puts the module's
// error text where its status would stand, and the report goes on. Status
// words are read from the hardware of every connected module, so the report
// takes as long as those reads. It writes into the bounded reply.
#include <cstdint>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSHUTTER.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTEC.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvModInfo.h"

namespace {

// The 32 binary digits of a status word, most significant first.
std::string Binary(uint32_t word) {
  std::string digits(32, '0');
  for (size_t bit = 0; bit < 32; ++bit)
    if ((word >> bit) & 1u) digits[31 - bit] = '1';
  return digits;
}

// Opens the block of a group ("\n\n" before the first block of a group when
// the text is not empty) or separates two blocks of one group ("\n").
void Separate(zynbReply& out, bool firstOfGroup) {
  if (firstOfGroup) {
    if (!out.Empty()) out.Append("\n\n");
  } else {
    out.Append("\n");
  }
}

// Appends the blocks of one group: `block` for every module of `table`
// that is of the class `M` the block reads. A group without such modules
// adds nothing, not even its separator.
template <class M, class Table, class Block>
void Group(zynbReply& out, const Table& table, Block block) {
  bool first = true;
  for (int i = 0; i < table.Count(); ++i) {
    M* mod = dynamic_cast<M*>(table[i]);
    if (mod == nullptr) continue;
    Separate(out, first);
    first = false;
    block(out, i + 1, *mod);
  }
}

}  // namespace

namespace zyndcs_modinfo {

void BoardIndex(zynbReply& out, const zynbMOD& mod) {
  out.AppendPrintf("  board index: 0x%08X\n", static_cast<unsigned>(mod.ModuleId()));
}

void Sequencer(zynbReply& out, int number, zyndcsSEQ0& seq) {
  std::string status;
  if (seq.Connected() == 0) {
    status = "offline";
  } else {
    int word = 0;
    if (seq.Status(&word) == seq.Success())
      status = zynbFmt("%s (status register = 0x%08x, 0b...%s)", seq.StatusString(), static_cast<unsigned>(word),
                       Binary(static_cast<uint32_t>(word)).c_str());
    else
      status = seq.ErrMsg();
  }
  out.AppendPrintf("sequencer %d (%s):\n", number, seq.Name().c_str());
  BoardIndex(out, seq);
  out.AppendPrintf("  program: <%s>\n", seq.PrgFileName().c_str());
  out.AppendPrintf("  status: %s\n", status.c_str());
  out.AppendPrintf("  trigger: %u (total), %u (blind), %u (lost)\n", seq.NumTrigger(), seq.BlindTrigger(),
                   seq.LostTrigger());
}

void ClockBias(zynbReply& out, int number, zyndcsCLDC0& cldc) {
  std::string status;
  const bool connected = cldc.Connected() != 0;
  if (!connected) {
    status = "offline";
  } else {
    int word = 0;
    status = cldc.VStatus(&word) == cldc.Success() ? cldc.VStatusString() : std::string(cldc.ErrMsg());
  }
  out.AppendPrintf("CLDC %d (%s): %s\n", number, cldc.Name().c_str(), status.c_str());
  BoardIndex(out, cldc);
  out.AppendPrintf("  voltage conversion: cvg1 = %.4f, cvg2 = %.4f\n", cldc.Cvg1(), cldc.Cvg2());
  // Only the board class reads an internal telemetry table.
  auto* board = dynamic_cast<zyndcsCLDC*>(&cldc);
  if (!connected || board == nullptr) return;
  if (board->TelIntern(-1) != board->Success()) {
    out.AppendPrintf("  internal telemetry (failed): %s\n", board->ErrMsg());
    return;
  }
  for (const zyndcs_itel_t& entry : board->IntTel())
    if (!entry.name.empty())
      out.AppendPrintf("  %s: %.6f %s\n", entry.name.c_str(), entry.value, entry.unit.c_str());
}

}  // namespace zyndcs_modinfo

int zyndcsSRV::ModInfo(zynbReply& out) {
  out.Clear();
  if (ctrl_ != nullptr) {
    using namespace zyndcs_modinfo;
    Group<zyndcsSEQ0>(out, ctrl_->seq, Sequencer);
    Group<zyndcsCLDC0>(out, ctrl_->cldc, ClockBias);
    Group<zyndcsZYN2>(out, ctrl_->zyn2, Zyn2);
    Group<zyndcsSEQ0>(out, ctrl_->sca, Sca);
    Group<zyndcsADC>(out, ctrl_->adc, Adc);
    Group<zyndcsPREAMP>(out, ctrl_->preamp, Preamp);
    Group<zyndcsSHUTTER>(out, ctrl_->shutter, Shutter);
    Group<zyndcsAO>(out, ctrl_->ao, Ao);
    Group<zyndcsTEC>(out, ctrl_->tec, Tec);
  }
  bool first = true;
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    std::string text;
    if (AcqInfo(i + 1, text) != 0) {
      // A process that does not answer still shows what the proxy knows.
      text.clear();
      AcqHeader_(i, *acq, text);
      text += zynbFmt("\n  ERROR: %s", ErrMsg());
    }
    Separate(out, first);
    first = false;
    out.Append(text);
    out.Append("\n");
  }
  return 0;
}

int zyndcsSRV::ExecModInfo_(zynb_cmd_handle_t&, zynbReply& reply) { return ModInfo(reply); }
