// The DADI camera in operation: construction, the life cycle, the sequencer
// hooks and the register steps for channels, row groups and gain codes.
//
// Every register step checks the link first and does nothing offline, so a
// keyword applied before "online" only stores; Enable then sends it all.
#include "zyn/core/zyndcsDADI.h"

#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsDadiFiles.h"
#include "zyndcsCamKeys.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

using zyndcs_dev::Say;

namespace {

// Keeps the settings of a DADI camera and turns them into register words. The setters shown only
// store; Enable resets the camera, runs the init files and then sends channels, row groups and
// gain map through the setup steps, which build their words with the ChanWord_, RowGroupWord_ and
// GainWord helpers. Revision 0 cameras take other registers and a smaller gain layout. The
// sequencer calls AtStart and the stop hooks around an acquisition.
constexpr const char* kDadiUnit = "core/zyndcs/src/zyndcsDADI";
constexpr long long kAtStartWait = 10000;  // us after the AQ-manager reset
constexpr int kRowsRev0 = 20;
constexpr int kBlockWrite = 20;  // words per block write
constexpr int kBlockFullWrites = 20;

}  // namespace

zyndcsDADI::zyndcsDADI(const zynb_route_t& route) : zyndcsDADI(nullptr, route) {}

zyndcsDADI::zyndcsDADI(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) {
  ClassName("zyndcsDADI");
  Init_();
}

zyndcsDADI::~zyndcsDADI() {
  Say(*this, zynbFmt("zyndcsDADI%d: terminating\n", N_()));
  Say(*this, zynbFmt("zyndcsDADI%d: down\n", N_()));
}

void zyndcsDADI::Init_() {
  // Defaults: no sequencer, all channels on, 100 row groups and a gain map of zeros. The map is
  // sized here because Gain() indexes it as row * kCols + col.
  seq_ = nullptr;
  files_ = std::make_unique<Files>();
  autoStart_ = 0;
  gainMapFile_.clear();
  gainMapJudged_ = {};
  rowGroupTop_ = 0;
  rowGroupBottom_ = 0;
  rowGroups_ = 100;
  chan_.fill(1);
  gainMap_.assign(static_cast<size_t>(kRows * kCols), 0);
}

int zyndcsDADI::Fail_(int line) { return BailOut(kDadiUnit, line); }

void zyndcsDADI::WrAddrCB(int, const int*, int) {}

// ---- life cycle ----

int zyndcsDADI::Enable(int) {
  // The check argument is unnamed and has no effect. The stored settings are sent after the init
  // files, so where both write the same register the stored setting stands.
  if (Initialize() != Success()) return Fail_(120);
  if (seq_ != nullptr) seq_->PostStopWait(zyndcs_dev::kPostStopWaitMs);
  Say(*this, zynbFmt(Rev0() ? "zyndcsDADI%d: enabling DADI camera (revision 0)\n" : "zyndcsDADI%d: enabling DADI camera\n",
                     N_()));
  if (ResetCamera_() != Success()) return Failure();
  if (RunInstrFiles(InstrWhen::kEnable) != Success()) return Fail_(130);
  if (ChanSetup_() != Success() || RowGroupSetup_() != Success()) return Failure();
  if (!gainMapFile_.empty()) {
    // A map named without login is judged again, on the file opened for
    // the reload, by the rule it was judged by when it was set.
    const zynbJudgedCheck check(gainMapJudged_, zynbFmt("DET.DADI%d.GAINMAP", N_()));
    // The map file is read anew on each Enable. If that fails, Enable ends before any gain word is
    // written and the map in memory stays as it was. The check object has to live through this
    // call, so both belong in one block.
    if (LdGain_(gainMapFile_.c_str()) != Success()) return Failure();
  }
  return GainSetup_();
}

int zyndcsDADI::Disable() {
  // An offline camera counts as disabled, so going down does not fail on it.
  if (Connected() == 0) return Success();
  if (RunInstrFiles(InstrWhen::kDisable) != Success()) return Fail_(150);
  return Success();
}

std::vector<zynbInstrFile> zyndcsDADI::InstrFiles(InstrWhen when) const {
  if (when == InstrWhen::kEnable) return files_->init.Files();
  // Matches Disable, which runs nothing offline: without a connection there are no files to name.
  return Connected() != 0 ? files_->rst.Files() : std::vector<zynbInstrFile>{};
}

int zyndcsDADI::Reset() {
  // Writes no register and only logs; the reset of the camera itself is ResetCamera_, called from
  // Enable.
  Say(*this, zynbFmt("zyndcsDADI%d: soft-reset\n", N_()));
  return Success();
}

// ---- sequencer hooks ----

int zyndcsDADI::AtStart() {
  if (Connected() == 0) return Success();
  Say(*this, zynbFmt("zyndcsDADI%d: resetting AQ-manager\n", N_()));
  const int word = kResetWord;
  if (WriteAddr(kRegReset, &word, 1) != Success()) return Fail_(180);
  // The pause of 10000 us, or 10 ms, follows the same register write that ResetCamera_ makes
  // without waiting. AtStart does not return before it is over.
  zynbMicroSleep(-1, kAtStartWait);
  return Success();
}

int zyndcsDADI::AtStop() {
  // The stop hooks touch no register and always succeed; offline they do not even log.
  if (Connected() != 0) Say(*this, zynbFmt("zyndcsDADI%d: stopping ...\n", N_()));
  return Success();
}

int zyndcsDADI::AfterStop() {
  if (Connected() != 0) Say(*this, zynbFmt("zyndcsDADI%d: ... stopping\n", N_()));
  return Success();
}

int zyndcsDADI::AutoStart() {
  if (Connected() != 0 && autoStart_ != 0) Say(*this, zynbFmt("zyndcsDADI%d: starting\n", N_()));
  return Success();
}

// ---- register steps ----

int zyndcsDADI::ResetCamera_() {
  if (Connected() == 0) return Success();
  Say(*this, zynbFmt("zyndcsDADI%d: resetting DADI camera\n", N_()));
  const int word = kResetWord;
  if (WriteAddr(kRegReset, &word, 1) != Success()) return Fail_(220);
  return Success();
}

int zyndcsDADI::ChanWord_() const {
  // Entries are shifted unmasked: only 0 and 1 are ever stored.
  unsigned word = 0;
  // The first six channels go to bits 0 to 5 and the other six to bits 8 to 13, leaving bits 6 and
  // 7 clear. All twelve on gives 0x3F3F.
  for (int k = 0; k < kChannels / 2; ++k) {
    word |= static_cast<unsigned>(chan_[static_cast<size_t>(k)]) << k;
    word |= static_cast<unsigned>(chan_[static_cast<size_t>(k + kChannels / 2)]) << (8 + k);
  }
  return static_cast<int>(word);
}

int zyndcsDADI::ChanSetup_() {
  if (Connected() == 0) return Success();
  const int word = ChanWord_();
  Say(*this, zynbFmt("zyndcsDADI%d: configuring channels (0x%08x)\n", N_(), static_cast<unsigned>(word)));
  // Only revision 0 gets the register write; for other cameras the word is just logged.
  if (Rev0() && WriteAddr(kRegChannels, &word, 1) != Success()) return Fail_(250);
  return Success();
}

int zyndcsDADI::RowGroupWord_() const {
  // Top takes bits 0 to 7, bottom bits 8 to 15 and the group count the bits from 16 up. Top 2,
  // bottom 3 and 100 groups give 0x00640302. Top and bottom are cut to 8 bits so they cannot spill
  // into a neighbour.
  const unsigned word = (static_cast<unsigned>(rowGroupTop_) & 0xFFu) |
                        ((static_cast<unsigned>(rowGroupBottom_) << 8) & 0xFFFFu) |
                        (static_cast<unsigned>(rowGroups_) << 16);
  return static_cast<int>(word);
}

int zyndcsDADI::RowGroupSetup_() {
  if (Connected() == 0) return Success();
  const int word = RowGroupWord_();
  Say(*this, zynbFmt("zyndcsDADI%d: configuring row-groups (0x%08x)\n", N_(), static_cast<unsigned>(word)));
  if (WriteAddr(Rev0() ? kRegRowGroupRev0 : kRegRowGroup, &word, 1) != Success()) return Fail_(270);
  return Success();
}

int zyndcsDADI::GainWordA(int row) const {
  unsigned word = 0;
  // Two bits per column with column 0 lowest, so gain 3 in column 2 alone gives 0x30. The mask
  // keeps the low two bits of a value: 5 is sent as 1.
  for (int c = 0; c < 16; ++c) word |= (static_cast<unsigned>(Gain(row, c)) & 3u) << (2 * c);
  return static_cast<int>(word);
}

int zyndcsDADI::GainWordB(int row) const {
  unsigned word = 0;
  // Packs the columns from 16 on in the same way; with 24 columns they fill the lower 16 bits.
  for (int c = 0; c < kCols - 16; ++c) word |= (static_cast<unsigned>(Gain(row, 16 + c)) & 3u) << (2 * c);
  return static_cast<int>(word);
}

std::vector<int> zyndcsDADI::GainBlock() const {
  std::vector<int> block(static_cast<size_t>(kGainBlockWords), 0);
  // Rows go out in pairs from the middle to the edges, four words per pair. With 206 rows the
  // first pair is 103 and 102, the last 205 and 0.
  for (int j = 0; j < kRows / 2; ++j) {
    const auto at = static_cast<size_t>(4 * j);
    block[at] = GainWordA(kRows / 2 + j);
    block[at + 1] = GainWordB(kRows / 2 + j);
    block[at + 2] = GainWordA(kRows / 2 - 1 - j);
    block[at + 3] = GainWordB(kRows / 2 - 1 - j);
  }
  return block;
}

int zyndcsDADI::GainSetup_() {
  if (Rev0()) return GainSetup_rev0_();
  if (Connected() == 0) return Success();
  Say(*this, zynbFmt("zyndcsDADI%d: gain setup\n", N_()));
  const std::vector<int> block = GainBlock();
  for (int w = 0; w < kGainBlockWords; w += 2) {
    // The logged offsets count bytes, four per word: w = 2 shows 0x0008 and 0x000C.
    Say(*this, zynbFmt("zyndcsDADI%d: offset 0x%04X=0x%08X, 0x%04X=0x%08X\n", N_(), 4 * w,
                       static_cast<unsigned>(block[static_cast<size_t>(w)]), 4 * (w + 1),
                       static_cast<unsigned>(block[static_cast<size_t>(w + 1)])));
  }
  // The last pass sends the remainder. For 206 rows the block has 412 words: 20 writes of 20 words
  // carry 400, and the final one carries 12 starting at word 400.
  for (int k = 0; k <= kBlockFullWrites; ++k) {
    const int first = k * kBlockWrite;
    const int count = k < kBlockFullWrites ? kBlockWrite : kGainBlockWords - first;
    if (WriteAddr(kRegGainBlock + first, block.data() + first, count) != Success()) return Fail_(330);
  }
  return Success();
}

int zyndcsDADI::GainSetup_rev0_() {
  if (Connected() == 0) return Success();
  Say(*this, zynbFmt("zyndcsDADI%d: gain setup (revision 0)\n", N_()));
  for (int row = 0; row < kRowsRev0; ++row) {
    // The first ten rows run downwards in address, from kRegGainLow + 18 for row 0 to kRegGainLow
    // for row 9. Rows 10 to 19 run upwards from kRegGainHigh to kRegGainHigh + 18. Each row takes
    // two addresses, word A and then word B.
    const int addr = row < kRowsRev0 / 2 ? kRegGainLow + 0x12 - 2 * row : kRegGainHigh + 2 * (row - kRowsRev0 / 2);
    const int a = GainWordA(row);
    const int b = GainWordB(row);
    Say(*this, zynbFmt("zyndcsDADI%d: 0x%04X=0x%08X, 0x%04X=0x%08X\n", N_(), addr, static_cast<unsigned>(a), addr + 1,
                       static_cast<unsigned>(b)));
    if (WriteAddr(addr, &a, 1) != Success() || WriteAddr(addr + 1, &b, 1) != Success()) return Fail_(350);
  }
  return Success();
}

// ---- settings ----

const std::string& zyndcsDADI::InitFile(int i) const { return files_->init.Get(i); }
const std::string& zyndcsDADI::RstFile(int i) const { return files_->rst.Get(i); }
int zyndcsDADI::InitFile(int i, const char* name) {
  return files_->init.Set(*this, i, name, zynbFmt("DET.DADI%d.INITFILE", N_()));
}

void zyndcsDADI::RowGroups(int top, int bottom, int groups) {
  // Stored only; the values reach the camera when RowGroupSetup_ runs, as it does in Enable.
  rowGroupTop_ = top;
  rowGroupBottom_ = bottom;
  rowGroups_ = groups;
}

// Channels are numbered from 1. An index out of range reads as 0, the same as a channel that is
// off.
int zyndcsDADI::Chan(int i) const { return i >= 1 && i <= kChannels ? chan_[static_cast<size_t>(i - 1)] : 0; }

int zyndcsDADI::Chan(int i, int on) {
  if (i < 1 || i > kChannels) return SetErr("channel index out of range [1, 12]");
  // Any nonzero value becomes 1, which ChanWord_ depends on because it shifts the entries without
  // masking.
  chan_[static_cast<size_t>(i - 1)] = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsDADI::GainMapName(const char* name) {
  if (zyndcsIsNone(name)) {
    gainMapFile_.clear();
    // The judgement belongs to the stored name, so the two are cleared together.
    gainMapJudged_ = {};
    return Success();
  }
  if (zyndcs_dev::ResolvePath(*this, name, gainMapFile_) != Success()) return Failure();
  // Taken from the resolved path and kept for Enable, which hands it to the check around the
  // reload. The file is not loaded here.
  gainMapJudged_ = zynbJudgedStoredOf(gainMapFile_);
  return Success();
}
