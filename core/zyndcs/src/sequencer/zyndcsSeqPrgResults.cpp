// What the script results of a program file change once the file is
// compiled: pattern clocks, real DIT, data-link framing, the window, the
// shift-register sets, the setup text of ".xseq" programs, and the
// parameters of the server, of other devices and of the setup.
//
// Every change to the sequencer or the server is journalled (AddLoadUndo_):
// when the load fails later on, the loader puts it back, so that a failed
// load leaves the sequencer as it was.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSLX.h"
#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

// Keyword prefixes of the devices whose keywords a program may set.
constexpr std::array<const char*, 7> kDevicePrefixes = {"DET.ADC",  "DET.ACQ",    "DET.DEV", "DET.AO",
                                                        "DET.CLDC", "DET.PREAMP", "DET.SHUT"};

bool Rotated(int rot) { return rot == 90 || rot == 270; }

// The index numbers written in a keyword, in order ("DET.PAT3.CLK5" ->
// {3, 5}).
std::vector<int> Written(const std::vector<int>& indexes) {
  std::vector<int> out;
  for (int i : indexes) {
    if (i != 0) out.push_back(i);
  }
  return out;
}

// The data-link channel of "DET.SEQ.<base>" (0) or "DET.SEQ.<base>1..4";
// -1 for another name.
int LinkChannel(const std::string& name, const std::string& base) {
  const std::string plain = "DET.SEQ." + base;
  if (name == plain) return 0;
  if (name.size() == plain.size() + 1 && name.starts_with(plain.c_str())) {
    const char c = name.back();
    if (c >= '1' && c <= '4') return c - '1';
  }
  return -1;
}

// The runs of set rows of a row map as windows {first row, count}, at most
// `max`; false when there are more. A run that reaches row 256 is not a
// window (the whole rest of the frame).
bool RowRuns(const zyndcsSLX::RowMap& map, std::vector<zyndcsSEQ::SlxRows>& out, size_t max) {
  out.clear();
  int position = 1;
  int run = 0;
  for (int r = 0; r < zyndcsSLX::kRows; ++r) {
    if (((map[static_cast<size_t>(r / 8)] >> (r % 8)) & 1u) != 0) {
      ++run;
      continue;
    }
    if (run == 0) {
      ++position;
      continue;
    }
    if (out.size() >= max) return false;
    out.push_back({position, run});
    position += run + 1;
    run = 0;
  }
  return true;
}

// Clear bits before the first set one, and set bits, of `n` bits.
void BitSpan(const std::vector<bool>& bits, int& before, int& set) {
  before = 0;
  set = 0;
  bool seen = false;
  for (bool b : bits) {
    if (b) {
      seen = true;
      ++set;
    } else if (!seen) {
      ++before;
    }
  }
}

}  // namespace

// The SELEX object's settings become the sequencer's SELEX setup, its
// packets the file's shift sets, its selected rows and columns the window.
int zyndcsSeqPrgCompile::ApplySlx_(zyndcsSLX& slx) {
  zyndcsSEQ& s = seq_;
  for (int k = 0; k < zyndcs_shift_t::kMaxSets; ++k) shift_[k].size = 0;
  const zyndcsSEQ::SlxSet before = s.Slx();
  const int active = s.SlxActive();
  const int configured = s.SlxConfigured();
  s.AddLoadUndo_([&s, before, active, configured]() {
    s.Slx() = before;
    s.SlxActive(active);
    s.SlxConfigured(configured);
  });
  if (slx.enable == 0) {
    if (s.SlxDisable() != s.Success()) return Fail("%s", s.ErrMsg());
    return 0;
  }
  slx.Configure();
  int next = 0;
  for (const zyndcs_shift_t& set : slx.shift) {
    if (set.size > 0) shift_[next++] = set;
  }
  std::vector<zyndcsSEQ::SlxRows> dRuns;
  std::vector<zyndcsSEQ::SlxRows> rRuns;
  if (!RowRuns(slx.dRow, dRuns, zyndcsSEQ::kSlxWindows) || !RowRuns(slx.rRow, rRuns, zyndcsSEQ::kSlxWindows)) {
    return Fail("too many SELEX row windows (more than %d runs of rows)", zyndcsSEQ::kSlxWindows);
  }
  zyndcsSEQ::SlxSet& set = s.Slx();
  set.rRow.fill({});
  set.dRow.fill({});
  std::copy(dRuns.begin(), dRuns.end(), set.dRow.begin());
  std::copy(rRuns.begin(), rRuns.end(), set.rRow.begin());
  set.mode = slx.mode;
  set.mcr = slx.mcr;
  set.win = slx.fullFrame;
  set.rCol = slx.rCol;
  set.dCol = slx.dCol;

  // Window: 32 pixel columns per column bit, one row per row bit.
  std::vector<bool> cols;
  const bool noRef = (slx.mcr & zyndcsSLX::kMcrNoRefPix) != 0;
  for (int c = noRef ? 1 : 0; c <= (noRef ? 8 : 9); ++c) cols.push_back(((slx.dCol >> c) & 1u) != 0);
  std::vector<bool> rows;
  for (int r = 0; r < zyndcsSLX::kRows; ++r) rows.push_back(((slx.dRow[static_cast<size_t>(r / 8)] >> (r % 8)) & 1u) != 0);
  int colsBefore = 0;
  int colsSet = 0;
  int rowsBefore = 0;
  int rowsSet = 0;
  BitSpan(cols, colsBefore, colsSet);
  BitSpan(rows, rowsBefore, rowsSet);
  zyndcs_win_t w = s.Win();
  const zyndcs_win_t old = w;
  auto put = [](int& field, int& given, int value) {
    if (field != value) given = 1;
    field = value;
  };
  put(w.strx, w.strxGiven, 1 + 32 * colsBefore);
  put(w.nx, w.nxGiven, 32 * colsSet);
  put(w.stry, w.stryGiven, 1 + rowsBefore);
  put(w.ny, w.nyGiven, rowsSet);
  s.AddLoadUndo_([&s, old]() { s.Win(old); });
  s.Win(w);
  s.SlxConfigured(1);
  return 0;
}

int zyndcsSeqPrgCompile::ApplyResults_() {
  zyndcsSEQ& s = seq_;
  bool windowSaved = false;
  bool patternsSaved = false;
  auto saveWindow = [&]() {
    if (windowSaved) return;
    windowSaved = true;
    const zyndcs_win_t before = s.Win();
    s.AddLoadUndo_([&s, before]() { s.Win(before); });
  };
  // A field of the window: stored, with its given-flag, only when it
  // changes.
  auto setField = [&](int zyndcs_win_t::*field, int zyndcs_win_t::*given, int value) {
    if (s.Win().*field == value) return;
    saveWindow();
    zyndcs_win_t w = s.Win();
    w.*field = value;
    w.*given = 1;
    s.Win(w);
  };

  // A SELEX object when the results configure the readout mode.
  std::unique_ptr<zyndcsSLX> slx;
  if (shift_ != nullptr && std::any_of(results_.begin(), results_.end(),
                                       [](const KeyValue& r) { return r.name.starts_with("SLX."); })) {
    slx = std::make_unique<zyndcsSLX>();
  }

  // ---- first walk ----
  for (KeyValue& r : results_) {
    if (r.name.empty()) continue;
    std::string plain;
    std::vector<int> indexes;
    std::string splitError;
    if (r.name.find("DET.PAT") != std::string::npos) {
      if (zynbKeyIdx(r.name, plain, indexes, splitError) != 0) {
        return Fail("invalid keyword <%s> - %s", r.name.c_str(), splitError.c_str());
      }
      const std::vector<int> idx = Written(indexes);
      if (plain == "DET.PAT.CLK" && idx.size() == 2) {
        if (!patternsSaved) {
          patternsSaved = true;
          if (s.StorePatSetup() == s.Success()) s.AddLoadUndo_([&s]() { (void)s.RestorePatSetup(); });
        }
        if (s.SetPatClk(idx[0], idx[1], r.value.c_str()) != s.Success()) return Fail("%s", s.ErrMsg());
      }
      r.name.clear();
      continue;
    }
    if (r.name == "DET.SEQ.REALDIT") {
      double dit = 0.0;
      if (zynbStr2Double(r.value, dit) != 0) dit = 0.0;
      s.RealDit(dit);
      continue;
    }
    int channel = -1;
    int (zyndcsSEQ::*setter)(int, int) = nullptr;
    int (zyndcsSEQ::*getter)(int) const = nullptr;
    if ((channel = LinkChannel(r.name, "PDU")) >= 0) {
      setter = &zyndcsSEQ::SetPdu;
      getter = &zyndcsSEQ::Pdu;
    } else if ((channel = LinkChannel(r.name, "PACKETS")) >= 0) {
      setter = &zyndcsSEQ::SetPackets;
      getter = &zyndcsSEQ::Packets;
    } else if ((channel = LinkChannel(r.name, "BPIX")) >= 0) {
      setter = &zyndcsSEQ::SetBytesPerPix;
      getter = &zyndcsSEQ::BytesPerPix;
    }
    if (setter != nullptr) {
      int value = 0;
      if (zynbStr2Int(r.value, value) != 0) continue;  // not an integer: skipped
      const int before = (s.*getter)(channel);
      if ((s.*setter)(value, channel) != s.Success()) return Fail("%s", s.ErrMsg());
      s.AddLoadUndo_([&s, setter, before, channel]() { (void)(s.*setter)(before, channel); });
      continue;
    }
    if (r.name == "DET.SEQ.WIN.NX" || r.name == "DET.SEQ.WIN.NY") {
      int value = 0;
      if (zynbStr2Int(r.value, value) != 0 || value < 0) continue;
      const bool nx = (r.name == "DET.SEQ.WIN.NX") != Rotated(s.Win().rot);
      if (nx) {
        setField(&zyndcs_win_t::nx, &zyndcs_win_t::nxGiven, value);
      } else {
        setField(&zyndcs_win_t::ny, &zyndcs_win_t::nyGiven, value);
      }
      continue;
    }
    if (slx != nullptr) {
      if (r.name.starts_with("SLX.") && slx->Key(r.name, r.value) != 0) return Fail("%s", slx->error.c_str());
      continue;
    }
    if (shift_ != nullptr && r.name.find("SEQ.SHIFT") != std::string::npos) {
      if (s.SlxConfigured() != 0) {
        s.SlxConfigured(0);
        s.AddLoadUndo_([&s]() { s.SlxConfigured(1); });
      }
      if (zynbKeyIdx(r.name, plain, indexes, splitError) != 0) {
        return Fail("invalid keyword <%s> - %s", r.name.c_str(), splitError.c_str());
      }
      const std::vector<int> idx = Written(indexes);
      const int set = idx.empty() ? 0 : idx[0];
      if (set < 1 || set > zyndcs_shift_t::kMaxSets) {
        return Fail("invalid keyword index <%s> - %s", r.name.c_str(), "shift set out of range [1,32]");
      }
      zyndcs_shift_t& target = shift_[set - 1];
      if (plain == "SEQ.SHIFT.SIZE") {
        int size = 0;
        if (zynbStr2Int(r.value, size) != 0) return Fail("invalid keyword value <%s>", r.name.c_str());
        if (size < 0 || size > zyndcs_shift_t::kMaxBits) {
          return Fail("invalid keyword value <%s> - %d bits, at most %d", r.name.c_str(), size,
                      zyndcs_shift_t::kMaxBits);
        }
        target.size = size;
      } else if (plain == "SEQ.SHIFT.WORD") {
        const int word = idx.size() >= 2 ? idx[1] : 0;
        if (word < 1 || word > zyndcs_shift_t::kWords) {
          return Fail("invalid keyword index <%s> - %s", r.name.c_str(), "shift word out of range [1,9]");
        }
        int bits = 0;
        if (zynbCMD_SRV::KeyValHex(r.value, &bits) == 0) return Fail("invalid keyword value <%s>", r.name.c_str());
        target.word[static_cast<size_t>(word - 1)] = static_cast<uint32_t>(bits);
      }
      continue;
    }
  }

  // ---- second walk: the window start, with nx and ny as they are now ----
  for (const KeyValue& r : results_) {
    if (r.name != "DET.SEQ.WIN.STRX" && r.name != "DET.SEQ.WIN.STRY") continue;
    int v = 0;
    if (zynbStr2Int(r.value, v) != 0 || v < 1) continue;
    const zyndcs_win_t w = s.Win();
    if (r.name == "DET.SEQ.WIN.STRX") {
      if (w.rot == 90) {
        const int height = w.refNy != 0 ? w.refNy : w.ny;
        setField(&zyndcs_win_t::stry, &zyndcs_win_t::stryGiven, std::max(height + 2 - w.ny - v, 1));
      } else if (w.rot == 270) {
        setField(&zyndcs_win_t::stry, &zyndcs_win_t::stryGiven, v);
      } else {
        setField(&zyndcs_win_t::strx, &zyndcs_win_t::strxGiven, v);
      }
    } else if (w.rot == 270) {
      const int width = w.refNx != 0 ? w.refNx : w.nx;
      setField(&zyndcs_win_t::strx, &zyndcs_win_t::strxGiven, std::max(width + 2 - w.nx - v, 1));
    } else if (w.rot == 90) {
      setField(&zyndcs_win_t::strx, &zyndcs_win_t::strxGiven, v);
    } else {
      setField(&zyndcs_win_t::stry, &zyndcs_win_t::stryGiven, v);
    }
  }

  if (slx != nullptr && ApplySlx_(*slx) != 0) return -1;

  // ---- setup text of the main file ----
  if (params_ != nullptr) {
    params_->clear();
    for (size_t i = 0; i < results_.size(); ++i) {
      if (results_[i].name.empty()) continue;
      std::string name = results_[i].name;
      s.AddSeqIdx_(name);
      *params_ += i == 0 ? name + " " : " " + name + " ";
      *params_ += results_[i].value;
    }
  }

  // ---- parameters ----
  zynbPARAM_LIST* server = s.ServerParams();
  const unsigned int bit = s.Instance() >= 0 && s.Instance() < 32 ? 1u << s.Instance() : 0u;
  for (KeyValue& r : results_) {
    if (r.name.empty()) continue;
    s.AddSeqIdx_(r.name);
    if (zynbPARAM* p = server != nullptr ? server->Get(r.name) : nullptr) {
      const std::string before = p->Get();
      const std::string name = r.name;
      s.AddLoadUndo_([server, name, before]() {
        if (zynbPARAM* q = server->Get(name)) q->Set(before);
      });
      p->Set(r.value);
      p->SeqMask(p->SeqMask() | bit);
      if (r.name == "DET.CHOP.TIM") s.PulseTime(p->ValDouble());
      continue;
    }
    if (std::any_of(kDevicePrefixes.begin(), kDevicePrefixes.end(),
                    [&](const char* prefix) { return r.name.starts_with(prefix); })) {
      s.DevParams().Add(r.name, r.value);
      continue;
    }
    zynbDIC* dic = s.Dic();
    zynbPARAM_LIST* setup = s.SetupParams();
    if (dic == nullptr || setup == nullptr) continue;
    const int flags = dic->LookupFlags(r.name);
    if (flags < 0 || (flags & 2) == 0) continue;
    std::string known;
    if (s.Lookup_(r.name, known) == 1) continue;
    const std::string name = r.name;
    if (zynbPARAM* p = setup->Get(r.name)) {
      const std::string before = p->Get();
      s.AddLoadUndo_([setup, name, before]() {
        if (zynbPARAM* q = setup->Get(name)) q->Set(before);
      });
      p->Set(r.value);
      continue;
    }
    const zynbPARAM* entry = dic->Lookup(r.name);
    zynbPARAM* added = setup->Add(r.name, r.value, entry != nullptr ? entry->Type() : zynbPARAM::kString);
    // The setup list is the header keyword list, which is bounded: a
    // keyword the program sets must not vanish without a word.
    if (added == nullptr) return Fail("cannot add %s - out of space", r.name.c_str());
    if (entry != nullptr) {
      added->Format(entry->Format());
      added->Unit(entry->Unit());
      added->Comment(entry->Comment());
    }
    s.AddLoadUndo_([setup, name]() { setup->Remove(name); });
  }
  return 0;
}
