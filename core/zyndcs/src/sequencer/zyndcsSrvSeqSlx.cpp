// The SELEX readout configuration at the end of a setup: what the
// DET.SEQ.SLX keywords set becomes bit packets for the detector and the
// sequencer's readout window. A sequencer that is not connected keeps its
// configuration pending for a later setup.
#include <array>
#include <cstdint>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSLX.h"
#include "zyndcsSrvSeqKit.h"

namespace {

constexpr int kGroupColumns = 32;

bool Bit(uint16_t map, int group) { return ((map >> (group - 1)) & 1u) != 0; }

// The SELEX record of a sequencer's settings: full frame unless windowing
// is on with a readout column and a readout row window; every part given.
zyndcsSLX SlxRecord(const zyndcsSEQ::SlxSet& set) {
  zyndcsSLX slx;
  slx.mode = set.mode;
  slx.mcr = static_cast<uint8_t>(set.mcr | zyndcsSLX::kMcrFixed);
  slx.modeGiven = slx.mcrGiven = slx.dGiven = slx.rGiven = 1;
  bool dWindow = false;
  for (const zyndcsSEQ::SlxRows& w : set.dRow) dWindow = dWindow || (w.first >= 1 && w.count >= 1);
  slx.fullFrame = set.win == 0 && set.dCol != 0 && dWindow ? 0 : 1;
  if (slx.fullFrame == 0) {
    slx.WDRCLR();
    slx.WRRCLR();
    slx.dCol = set.dCol;
    slx.rCol = set.rCol;
    for (const zyndcsSEQ::SlxRows& w : set.dRow) {
      if (w.first >= 1 && w.count >= 1) slx.WDRROW(w.first - 1, w.count);
    }
    for (const zyndcsSEQ::SlxRows& w : set.rRow) {
      if (w.first >= 1 && w.count >= 1) slx.WRRROW(w.first - 1, w.count);
    }
  }
  slx.Configure();
  return slx;
}

// The readout window of the readout column groups and rows. Groups 1..8
// are 32 columns each; the extra groups 9 and 10 hold the reference
// pixels, whose columns count only with the reference pixels on.
void ReadoutWindow(const zyndcsSLX& slx, int& strx, int& nx, int& stry, int& ny) {
  const bool noRef = (slx.mcr & zyndcsSLX::kMcrNoRefPix) != 0;
  strx = 1;
  nx = 0;
  bool anySet = false;
  for (int g = noRef ? 2 : 1; g <= 8; ++g) {
    if (Bit(slx.dCol, g)) {
      anySet = true;
      nx += kGroupColumns;
    } else if (!anySet) {
      strx += kGroupColumns;
    }
  }
  const bool g9 = Bit(slx.dCol, 9);
  const bool g10 = Bit(slx.dCol, 10);
  if (noRef) {
    if (g9) (anySet ? nx : strx) += kGroupColumns;
  } else if (g9) {
    nx += g10 ? 2 * kGroupColumns : kGroupColumns;
  } else if (g10) {
    if (anySet) {
      nx += kGroupColumns;
    } else {
      strx += kGroupColumns;
      nx = kGroupColumns;
    }
  } else if (!anySet) {
    strx += 2 * kGroupColumns;
  }

  stry = 1;
  ny = 0;
  for (int r = 0; r < zyndcsSLX::kRows; ++r) {
    if (((slx.dRow[static_cast<size_t>(r / 8)] >> (r % 8)) & 1u) != 0) {
      ++ny;
    } else if (ny == 0) {
      ++stry;
    }
  }
}

}  // namespace

int zyndcsSRV::SlxCfg_() {
  zyndcsCTRL* ctrl = Controller();
  if (ctrl == nullptr) return 0;
  for (int i = 0; i < ctrl->seq.Count(); ++i) {
    auto* seq = dynamic_cast<zyndcsSEQ*>(ctrl->seq[i]);
    if (seq == nullptr || seq->SlxActive() == 0 || seq->SlxChanged() == 0 || !seq->Connected()) continue;
    const zyndcsSLX slx = SlxRecord(seq->Slx());

    zyndcs_win_t w = seq->Win();
    int strx = 0;
    int nx = 0;
    int stry = 0;
    int ny = 0;
    ReadoutWindow(slx, strx, nx, stry, ny);
    auto put = [](int& field, int& changed, int value) {
      if (field != value) changed = 1;
      field = value;
    };
    put(w.strx, w.strxGiven, strx);
    put(w.nx, w.nxGiven, nx);
    put(w.stry, w.stryGiven, stry);
    put(w.ny, w.nyGiven, ny);
    seq->Win(w);

    for (const zyndcs_shift_t& set : slx.shift) {
      if (set.size <= 0) continue;
      std::array<int, zyndcs_shift_t::kWords> words{};
      for (size_t k = 0; k < words.size(); ++k) words[k] = static_cast<int>(set.word[k]);
      if (seq->ShiftOut(words.data(), set.size) != seq->Success())
        return Err("sequencer %d error - %s", seq->Instance() + 1, seq->ErrMsg());
    }
    seq->SlxChanged(0);
    seq->SlxConfigured(1);
  }
  return 0;
}
