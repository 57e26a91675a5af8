// The detector ASIC module's readout setup: requested values with pending
// flags, their upload to the readout registers, the readbacks, the frame
// and exposure times, the window, and the module's parameters in the
// server's list.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <vector>
#include <cstdlib>
#include <string>

#include "zyn/core/zyndcsSCA.h"
#include "zyndcsScaParams.h"
#include "zynb/zynbStr.h"

using namespace zyndcs_sca;

namespace {

// Carries each readout parameter through three arrays with one index: req_ holds the requested
// value, pend_ says it still has to be written, and rb_ holds what the ASIC is taken to have.
// Preset parses text into req_, UploadSetup_ writes the pending values and copies them to rb_, and
// RdExp_ and RdPreAmp_ refill rb_ from the registers. The times are computed from rb_, not from
// requests, and GetFrameTime_ has to run before UpdateExpTime_, which uses the read and reset
// times it stores. windowMode_ shares a register with EXPMODE, so both Window and the upload write
// the two together.
constexpr const char* kUnit = "core/zyndcs/src/zyndcsScaSetup";

// A bit number in an entry's SeqMask, not a mask.
constexpr int kSystemDefaultList = 31;
constexpr int kRegRstCtl = 0x4002;
constexpr int kRegClkCtl = 0x4017;
constexpr int kRegPreAmp = 0x4016;
constexpr int kRegExpMode = 0x4018;
// The two halves of TFOWLER, 16 bits in each register.
constexpr int kRegFowlerLo = 0x400A;
constexpr int kRegFowlerHi = 0x400B;
constexpr int kRegCold = 0x4015;
constexpr int kRegGain = 0x401A;
constexpr int kRegTiming1 = 0x4008;
constexpr int kRegTiming2 = 0x4009;

// The single registers in upload order.
constexpr std::array<std::pair<zyndcsSCA::Param, int>, 7> kSingles{{{zyndcsSCA::kNRST, 0x4000},
                                                                    {zyndcsSCA::kNRD, 0x4001},
                                                                    {zyndcsSCA::kNRMP, 0x4003},
                                                                    {zyndcsSCA::kNGRP, 0x4004},
                                                                    {zyndcsSCA::kNDROP, 0x4005},
                                                                    {zyndcsSCA::kRDELAY, 0x4006},
                                                                    {zyndcsSCA::kFDELAY, 0x4007}}};

// A member of a read-modify-write register: its bits and shift.
struct Field {
  zyndcsSCA::Param p;
  int mask;   // of the value
  int shift;  // into the register
};

}  // namespace

namespace zyndcs_sca {

// Base 0 lets strtoll take the prefix into account: "0x10" gives 16 and "010" gives 8. On failure
// out keeps its old value.
bool ParseInt(std::string_view text, long long& out) {
  const std::string s = zynbStrTrim(text);
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  // The end test refuses trailing text such as "12abc"; the int range matters because register
  // values are later cast to int.
  if (errno != 0 || end != s.c_str() + s.size() || v < INT_MIN || v > INT_MAX) return false;
  out = v;
  return true;
}

// Decimal digits only: a sign or a hex prefix fails, unlike in ParseInt.
bool ParseU32(std::string_view text, long long& out) {
  const std::string s = zynbStrTrim(text);
  // 4294967295 has ten digits, so longer text cannot fit, and ten digits cannot overflow the long
  // long in the loop. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // Its registers hold 32 bits: a larger value would wrap.
  if (v > 0xFFFFFFFFLL) return false;
  out = v;
  return true;
}

bool ParseFlag(std::string_view text, int& out) {
  if (text == "T") out = 1;
  else if (text == "F") out = 0;
  else return false;
  return true;
}

}  // namespace zyndcs_sca

// Request and readback start out equal with nothing pending, so NewSetup reports 0 until a Preset.
void zyndcsSCA::InitReadout_() {
  for (size_t i = 0; i < kParams.size(); ++i) {
    req_[i] = kParams[i].def;
    rb_[i] = kParams[i].def;
    pend_[i] = false;
  }
}

// An unknown or null key is no error: it returns success with found at 0, which lets Setup_ pass a
// whole list through. A value that does not parse fails before req_ or pend_ is touched.
int zyndcsSCA::Preset(const char* key, const char* value, int* found) {
  const Param p = key != nullptr ? Find(key) : kNumParams;
  if (p == kNumParams) {
    if (found != nullptr) *found = 0;
    return Success();
  }
  const std::string text = value != nullptr ? value : "";
  long long v = 0;
  int flag = 0;
  bool ok = false;
  // TFOWLER is unsigned with 32 bits; ParseInt would refuse anything above 2147483647.
  if (p == kTFOWLER) {
    ok = ParseU32(text, v);
  } else if (kParams[p].flag && ParseFlag(text, flag)) {
    v = flag;
    ok = true;
  } else {
    // Flags reach this branch too when the text is neither T nor F, so "1" and "0" also work for
    // them.
    ok = ParseInt(text, v);
  }
  if (!ok) {
    SetErr(zynbFmt("<%s> invalid parameter value (%s)", key, text.c_str()));
    return BailOut(kUnit, __LINE__);
  }
  req_[p] = v;
  if (p != kNEXP) {
    pend_[p] = true;
  } else {
    // NEXP lives in no register: nothing waits for an upload, so no Setup
    // follows it (the server uploads only what is pending). It takes effect
    // here, or the exposure time would keep the old count until another
    // keyword changes.
    rb_[kNEXP] = v;
    UpdateExpTime_();
  }
  if (paramList_ != nullptr) {
    const std::string name = AddIdx_(key, "DET.SCA");
    Log(0, "zyndcsSCA%d: presetting %s = %s\n", Instance() + 1, name.c_str(), text.c_str());
    paramList_->Set(name, text);
  }
  if (found != nullptr) *found = 1;
  return Success();
}

int zyndcsSCA::NewSetup() const {
  for (const bool p : pend_) {
    if (p) return 1;
  }
  return 0;
}

// The list is refreshed even after a failed upload, because UploadSetup_ may have put requests
// back to their readbacks. The error is returned afterwards.
int zyndcsSCA::Setup() {
  const int rc = UploadSetup_();
  if (paramsAttached_ != 0) UpdateParamList_();
  if (rc != Success()) return BailOut(kUnit, __LINE__);
  return Success();
}

// Stops at the first entry with a bad value; the entries before it stay preset and pending, and
// nothing is uploaded.
int zyndcsSCA::Setup_(zynbPARAM_LIST* list) {
  if (list != nullptr) {
    for (const zynbPARAM& e : *list) {
      int found = 0;
      if (Preset(e.Name().c_str(), e.Get().c_str(), &found) != Success()) return BailOut(kUnit, __LINE__);
    }
  }
  if (Setup() != Success()) return BailOut(kUnit, __LINE__);
  return Success();
}

int zyndcsSCA::UploadSetup_() {
  if (Connected() == 0 || CodeLevel_() < 2) {
    // Without a connection, or below code level 2, the requests count as readbacks. The pending
    // flags stay set, so a later upload with a connection still writes them.
    rb_ = req_;
    return Success();
  }
  // Taken before the upload clears the flags, because the decision to reconfigure at the end needs
  // it.
  const bool changed = NewSetup() != 0;
  Log(0, changed ? "zyndcsSCA%d: setup\n" : "zyndcsSCA%d: align\n", Instance() + 1);

  // The register value is passed apart from the parameter since EXPMODE's register also holds the
  // window bit; rb_ gets the bare request.
  const auto single = [this](Param p, int reg, long long value) {
    if (!pend_[p]) {
      // With nothing to write, the request falls back to the readback, which is the whole effect
      // of an "align" run.
      req_[p] = rb_[p];
      return true;
    }
    if (WrReg(reg, static_cast<int>(value)) != Success()) {
      req_[p] = rb_[p];
      return false;
    }
    pend_[p] = false;
    rb_[p] = req_[p];
    return true;
  };
  // A register several parameters share: read, put the pending ones in,
  // write back.
  const auto group = [this](int reg, std::initializer_list<Field> fields) {
    bool any = false;
    for (const Field& f : fields) any = any || pend_[f.p];
    if (!any) {
      for (const Field& f : fields) req_[f.p] = rb_[f.p];
      return true;
    }
    int word = 0;
    std::vector<Param> written;
    const auto undo = [&] {
      for (const Param p : written) req_[p] = rb_[p];
    };
    for (const Field& f : fields) {
      if (!pend_[f.p]) {
        req_[f.p] = rb_[f.p];
        continue;
      }
      written.push_back(f.p);
      pend_[f.p] = false;
    }
    if (RdReg(reg, &word, 0) != Success()) {
      undo();
      return false;
    }
    for (const Field& f : fields) {
      // The pending flags are already cleared at this point, so the list of written parameters
      // tells which fields to change.
      if (std::find(written.begin(), written.end(), f.p) == written.end()) continue;
      // Example for IDLEMODE (mask 3, shift 3) set to 2: 0x1D loses bits 3 and 4 and becomes 0x05,
      // then 0x10 is put in, giving 0x15.
      word = (word & ~(f.mask << f.shift)) | ((static_cast<int>(req_[f.p]) & f.mask) << f.shift);
    }
    if (WrReg(reg, word) != Success()) {
      undo();
      return false;
    }
    for (const Param p : written) rb_[p] = req_[p];
    return true;
  };

  for (const auto& [p, reg] : kSingles) {
    if (!single(p, reg, req_[p])) return BailOut(kUnit, __LINE__);
  }
  if (!group(kRegRstCtl, {{kRSTOUT, 1, 0}, {kCLKDROP, 1, 2}, {kIDLEMODE, 3, 3}})) return BailOut(kUnit, __LINE__);
  // EXPMODE 1 with a window active is written as 1 | (1 << 1) = 3; without the window bit the
  // write would switch windowing off.
  if (!single(kEXPMODE, kRegExpMode, req_[kEXPMODE] | (windowMode_ << 1))) return BailOut(kUnit, __LINE__);
  if (pend_[kTFOWLER]) {
    const long long t = req_[kTFOWLER];
    // A value of 0x12345 goes out as 0x2345 in the low register and 0x0001 in the high one.
    if (WrReg(kRegFowlerLo, static_cast<int>(t & 0xFFFF)) != Success() ||
        WrReg(kRegFowlerHi, static_cast<int>((t >> 16) & 0xFFFF)) != Success()) {
      req_[kTFOWLER] = rb_[kTFOWLER];
      return BailOut(kUnit, __LINE__);
    }
    pend_[kTFOWLER] = false;
    rb_[kTFOWLER] = t;
  } else {
    req_[kTFOWLER] = rb_[kTFOWLER];
  }
  if (!group(kRegClkCtl, {{kXCLK, 1, 0}, {kGLOBRST, 1, 1}})) return BailOut(kUnit, __LINE__);
  if (!single(kCOLD, kRegCold, req_[kCOLD])) return BailOut(kUnit, __LINE__);
  if (!single(kPAGAIN, kRegGain, req_[kPAGAIN])) return BailOut(kUnit, __LINE__);
  if (!group(kRegPreAmp, {{kKTCREM, 1, 0}, {kPAROWRST, 1, 1}})) return BailOut(kUnit, __LINE__);
  rb_[kNEXP] = req_[kNEXP];
  // Comes after all register writes, and is left out when nothing was pending.
  if (changed && Reconfigure() != Success()) return BailOut(kUnit, __LINE__);
  return Success();
}

// Only rb_ and windowMode_ change here; a failed read leaves the values read before it in place.
// Requests that are not pending pick up the readbacks at the next connected upload.
int zyndcsSCA::RdExp_() {
  int v = 0;
  const auto rd = [&](int reg) { return RdReg(reg, &v, -1) == Success(); };
  if (!rd(0x4000)) return BailOut(kUnit, __LINE__);
  rb_[kNRST] = v;
  if (!rd(0x4001)) return BailOut(kUnit, __LINE__);
  rb_[kNRD] = v;
  if (!rd(kRegRstCtl)) return BailOut(kUnit, __LINE__);
  // A word of 0x15 decodes to RSTOUT 1, CLKDROP 1 and IDLEMODE 2, with the same shifts as in the
  // upload.
  rb_[kRSTOUT] = v & 1;
  rb_[kCLKDROP] = (v >> 2) & 1;
  rb_[kIDLEMODE] = (v >> 3) & 3;
  const std::array<std::pair<Param, int>, 5> rest{
      {{kNRMP, 0x4003}, {kNGRP, 0x4004}, {kNDROP, 0x4005}, {kRDELAY, 0x4006}, {kFDELAY, 0x4007}}};
  for (const auto& [p, reg] : rest) {
    if (!rd(reg)) return BailOut(kUnit, __LINE__);
    rb_[p] = v;
  }
  if (!rd(kRegClkCtl)) return BailOut(kUnit, __LINE__);
  rb_[kXCLK] = v & 1;
  rb_[kGLOBRST] = v & 2;
  if (!rd(kRegExpMode)) return BailOut(kUnit, __LINE__);
  rb_[kEXPMODE] = v & 1;
  windowMode_ = (v >> 1) & 1;
  if (!rd(kRegFowlerLo)) return BailOut(kUnit, __LINE__);
  const long long lo = v & 0xFFFF;
  if (!rd(kRegFowlerHi)) return BailOut(kUnit, __LINE__);
  // Widened before the shift: a high half of 0x8000 or more would not fit a signed int.
  rb_[kTFOWLER] = (static_cast<long long>(v & 0xFFFF) << 16) | lo;
  return Success();
}

int zyndcsSCA::RdPreAmp_() {
  int v = 0;
  if (RdReg(kRegCold, &v, -1) != Success()) return BailOut(kUnit, __LINE__);
  rb_[kCOLD] = v & 1;
  if (RdReg(kRegPreAmp, &v, -1) != Success()) return BailOut(kUnit, __LINE__);
  rb_[kKTCREM] = v & 1;
  rb_[kPAROWRST] = (v >> 1) & 1;
  if (RdReg(kRegGain, &v, -1) != Success()) return BailOut(kUnit, __LINE__);
  rb_[kPAGAIN] = v & 0xF;
  return Success();
}

// Levels other than 2 have no timing registers to read here, so both times become 0.
int zyndcsSCA::GetFrameTime_() {
  if (CodeLevel_() == 2) {
    int a = 0;
    int b = 0;
    int clk = 0;
    if (RdReg(kRegTiming1, &a, 0) != Success()) return BailOut(kUnit, __LINE__);
    if (RdReg(kRegTiming2, &b, 0) != Success()) return BailOut(kUnit, __LINE__);
    // The cast makes the product a double from the start, so two large register values cannot
    // overflow int.
    readTime_ = static_cast<double>(a) * b * pixelTime_;
    if (RdReg(kRegClkCtl, &clk, 0) != Success()) return BailOut(kUnit, __LINE__);
    // Bit 1, the global reset, takes no time and wins over bit 0. With registers 100 and 200 a
    // read lasts 20000 pixel times; a reset lasts as long if bit 0 is set, else 200.
    resetTime_ = (clk & 2) != 0 ? 0.0 : (clk & 1) != 0 ? readTime_ : b * pixelTime_;
  } else {
    readTime_ = 0.0;
    resetTime_ = 0.0;
  }
  if (paramList_ != nullptr) {
    const std::string name = zynbFmt("DET.SEQ%d.MINDIT", Instance() + 1);
    // Updated only where the entry exists; it is not added here.
    if (paramList_->Get(name) != nullptr) paramList_->Set(name, readTime_);
  }
  return Success();
}

void zyndcsSCA::UpdateExpTime_() {
  if (paramList_ == nullptr) return;
  double ramp = 0.0;
  if (rb_[kEXPMODE] == 0) {
    // NDROP 2, NRD 3 and NGRP 4 make (2 + 3) * 4 = 20 frame times.
    ramp = static_cast<double>((rb_[kNDROP] + rb_[kNRD]) * rb_[kNGRP]) * readTime_;
  } else if (rb_[kEXPMODE] == 1) {
    // NRD 3 and TFOWLER 1000 make 6 frame times plus 2000 pixel times. Any other mode leaves the
    // ramp at 0.
    ramp = 2.0 * static_cast<double>(rb_[kNRD]) * readTime_ + 2.0 * static_cast<double>(rb_[kTFOWLER]) * pixelTime_;
  }
  const double exposure = static_cast<double>(rb_[kNEXP]) * (static_cast<double>(rb_[kNRST]) * resetTime_ + ramp);
  const std::string name = zynbFmt("DET.SEQ%d.EXPTIME", Instance() + 1);
  if (paramList_->Get(name) != nullptr) paramList_->Set(name, exposure);
}

// Takes start positions counted from 1. The held window is replaced only after every register
// access has succeeded; offline it is just stored.
int zyndcsSCA::Window(zyndcs_win_t w) {
  // A window not set yet (nx or ny below 1) is the full frame: negative
  // window registers would make the ASIC read nothing sensible.
  if (w.nx < 1) w.nx = kFullFrame;
  if (w.ny < 1) w.ny = kFullFrame;
  if (w.strx < 1) w.strx = 1;
  if (w.stry < 1) w.stry = 1;
  const int mode = w.strx > 1 || w.stry > 1 || w.nx != kFullFrame || w.ny != kFullFrame ? 1 : 0;
  if (Connected() != 0 && CodeLevel_() == 2) {
    Log(0, "zyndcsSCA%d: window [%d,%d,%d,%d]\n", Instance() + 1, w.strx, w.stry, w.nx, w.ny);
    if (WrReg(0x4020, w.strx - 1) != Success()) return BailOut(kUnit, __LINE__);
    // The registers count from 0 and hold the last pixel, not the size: strx 101 with nx 200 gives
    // 100 and 299.
    if (WrReg(0x4021, w.strx + w.nx - 2) != Success()) return BailOut(kUnit, __LINE__);
    if (WrReg(0x4022, w.stry - 1) != Success()) return BailOut(kUnit, __LINE__);
    if (WrReg(0x4023, w.stry + w.ny - 2) != Success()) return BailOut(kUnit, __LINE__);
    // Uses the readback of EXPMODE, so a request still pending is not sent ahead of its own Setup.
    if (WrReg(kRegExpMode, static_cast<int>(rb_[kEXPMODE]) | (mode << 1)) != Success()) return BailOut(kUnit, __LINE__);
    windowMode_ = mode;
    if (Reconfigure() != Success()) return BailOut(kUnit, __LINE__);
    if (GetFrameTime_() != Success()) return BailOut(kUnit, __LINE__);
  }
  windowMode_ = mode;
  ReloadMark(1);
  // Starts from the held window so that its other members survive; only these four are replaced.
  zyndcs_win_t held = Win();
  held.strx = w.strx;
  held.stry = w.stry;
  held.nx = w.nx;
  held.ny = w.ny;
  Win(held);
  return Success();
}

// Publishes the requested values, not the readbacks. Existing entries are set in place; missing
// ones are added with their type.
void zyndcsSCA::UpdateParamList_() {
  if (paramList_ == nullptr) return;
  Log(0, "zyndcsSCA%d: updating parameter list\n", Instance() + 1);
  for (const Param p : kListOrder) {
    const std::string name = zynbFmt("DET.SCA%d.%s", Instance() + 1, kParams[p].name);
    const std::string value =
        kParams[p].flag ? std::string(req_[p] != 0 ? "T" : "F") : std::to_string(req_[p]);
    if (paramList_->Get(name) != nullptr) {
      paramList_->Set(name, value);
    } else if (zynbPARAM* e = paramList_->Add(name, value, kParams[p].flag ? zynbPARAM::kLogical : zynbPARAM::kInteger)) {
      // Unsigned 1, because bit 31 is the sign bit of an int.
      e->SeqMask(e->SeqMask() | (1u << kSystemDefaultList));
    }
  }
  paramsAttached_ = 1;
}

// Removes every entry under this module's prefix, whoever added it, and does nothing unless the
// parameters are attached.
void zyndcsSCA::DetachParamList_() {
  if (paramsAttached_ == 0 || paramList_ == nullptr) return;
  Log(0, "zyndcsSCA%d: detaching from parameter list\n", Instance() + 1);
  const std::string prefix = zynbFmt("DET.SCA%d", Instance() + 1);
  // Names are copied first and removed afterwards, so the list is not changed while it is being
  // walked.
  std::vector<std::string> names;
  for (const zynbPARAM& e : *paramList_) {
    // "DET.SCA1" must not take "DET.SCA12.NRD" with it.
    if (e.Name().compare(0, prefix.size(), prefix) == 0 && e.Name().size() > prefix.size() &&
        e.Name()[prefix.size()] == '.') {
      names.push_back(e.Name());
    }
  }
  for (const std::string& n : names) paramList_->Remove(n);
  paramsAttached_ = 0;
}
