// The exposure header: everything that describes the detector system when
// an exposure starts, rebuilt from nothing before every exposure. Every
// acquisition module copies it into each file it writes.
//
// Sections, in card order: dictionary ids, identification, observation date
// (from the header keyword list), file format, interface devices and their
// boards, read mode and exposure handling, acquisition modules, setup
// parameters marked for FITS, break switch; then the application's header
// and the installed exposure driver's header.
// A refused card ends the preparation with the header's text; the cards
// before it stay.
#include <string>
#include <string_view>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsExpHdrCtrl.h"
#include "zyndcsSrvFitsPrep.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbMJD.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxDateObs = 63;

// Keywords that describe one exposure only: a setup gives them for the next
// exposure, which takes them out of the header keyword list.
constexpr std::string_view kOneShotKeys[] = {"DATE-OBS", "MJD-OBS", "DATE", "EXPTIME"};

}  // namespace

int zyndcsSRV::PrepareFits(int telemetry) {
  zynbFITS& header = exp_->header;
  Verbose("zyndcsSRV: preparing FITS-header\n");
  // The integration time the acquisition modules read at exposure start.
  double dit = 0.0;
  if (paramList_->ValDouble("DET.SEQ1.DIT", dit) == 0) exp_->dit = dit;
  header.HeaderInit();

  FitsPrep_ prep(*this, header);
  if (prep.DictionaryIds() != 0 || prep.Identity() != 0 || prep.ObservationDate() != 0 || prep.Format() != 0 ||
      prep.Devices() != 0 || prep.ReadModeAndExposure() != 0 || prep.Acquisition() != 0 ||
      prep.SetupParams() != 0 || prep.BreakSwitch() != 0)
    return -1;
  // The controller's modules (zyndcsExpHdrCtrl.cpp).
  if (zyndcsExpHdrCtrl(*this, header, telemetry) != 0) return -1;

  if (exp_->appHeader.NumCards() > 0) {
    Verbose("zyndcsSRV: merging application header\n");
    if (header.MergeNew(&exp_->appHeader) != 0) return SetErr(header.ErrText());
  }
  if (const zyndcsEXPDRV* driver = ExpDrv(); driver != nullptr && driver->header.NumCards() > 0) {
    Verbose("zyndcsSRV: merging exposure driver header\n");
    if (header.MergeNew(&driver->header) != 0) return SetErr(header.ErrText());
  }
  return 0;
}

int zyndcsSRV::FitsPrep_::Check(int result) { return result == 0 ? 0 : s_.SetErr(h_.ErrText()); }

int zyndcsSRV::FitsPrep_::Text(std::string_view key, std::string_view value, std::string_view comment) {
  return Check(h_.Add(key, value, comment));
}

int zyndcsSRV::FitsPrep_::Int(std::string_view key, int value, std::string_view comment) {
  return Check(h_.Add(key, value, comment));
}

int zyndcsSRV::FitsPrep_::Logical(std::string_view key, int value, std::string_view comment) {
  return Check(h_.AddLogical(key, value, comment));
}

int zyndcsSRV::FitsPrep_::Entry(const zynbPARAM& entry) {
  // A number or logical whose value does not read as one is kept as text:
  // a mistyped value must not stop every exposure from starting. An
  // integer given in another notation ("0x200") is written as the number.
  if (entry.Type() != zynbPARAM::kString && h_.AddFree(entry.Name(), entry.Get(), entry.Comment()) == 0) return 0;
  if (int number = 0; entry.Type() == zynbPARAM::kInteger && zynbCMD_SRV::KeyValFmt(entry.Get(), &number) != 0)
    return Int(entry.Name(), number, entry.Comment());
  return Text(entry.Name(), entry.Get(), entry.Comment());
}

int zyndcsSRV::FitsPrep_::DictionaryIds() {
  const zynbPARAM* did = s_.dic_.Lookup("DET.DID");
  if (did == nullptr || did->HeaderAttr() == 0) return 0;
  int n = 0;
  for (const zynbDIC::Loaded& dic : s_.dic_.Dictionaries()) {
    ++n;
    if (s_.dicDetIdx_ != 0) {
      if (Text(zynbFmt("DET.DID%d", n), dic.Ident(), did->Comment()) != 0) return -1;
    } else if (dic.name == zyndcsSRV::kServerDicName) {
      return Text("DET.DID", dic.Ident(), did->Comment());
    }
  }
  return 0;
}

int zyndcsSRV::FitsPrep_::Identity() {
  if (Text("DET.SYSCFG", zynbProcName(s_.syscfg_->fileName), "System configuration") != 0 ||
      Text("DET.DETCFG", zynbProcName(s_.detCfg_->fileName), "Detector configuration") != 0 ||
      Text("DET.NAME", s_.detCfg_->name, "Name of detector system") != 0 ||
      Text("DET.ID", s_.detCfg_->id, "Detector system Id") != 0 ||
      Text("DET.SOFW.MODE", s_.opModeName_, "Software operational mode") != 0)
    return -1;
  return Text("DET.SOFW.BASE", zynbStrCut("Revision " + s_.numVersion_, kMaxRevision), "Base software version");
}

int zyndcsSRV::FitsPrep_::ObservationDate() {
  zynbPARAM_LIST& list = *s_.hdrList_;
  std::string dateObs;
  double mjd = 0.0;        // of DATE-OBS; 0 none, negative not a date
  std::string mjdDate;     // the date an MJD-OBS entry gave
  bool mjdGaveDate = false;
  for (zynbPARAM& entry : list) {
    if (entry.HeaderAttr() == 0) continue;
    const std::string& name = entry.Name();
    if (name == "DATE-OBS") {
      dateObs = zynbStrCut(entry.Get(), kMaxDateObs);
      if (dateObs.empty()) continue;
      mjd = zynbUTC2MJD(dateObs);
      if (Entry(entry) != 0) return -1;
    } else if (name == "MJD-OBS") {
      double value = 0.0;
      if (entry.ValDouble(value) != 0 || !(value > 0.0)) continue;
      mjdDate = zynbMJD2UTC(value, 4);
      // A date no text can hold (setup refuses it; a value stored another
      // way) gives no cards rather than an empty DATE-OBS.
      if (mjdDate.empty()) continue;
      mjdGaveDate = true;
      entry.Comment(mjdDate);
      if (Entry(entry) != 0) return -1;
    } else if (s_.paramList_->Get(name) == nullptr) {
      // A setup parameter of the same name is written with the parameters.
      if (Entry(entry) != 0) return -1;
    }
  }
  if (mjd > 0.0 && !mjdGaveDate) {
    if (Check(h_.Add("MJD-OBS%.8f", mjd, dateObs)) != 0) return -1;
  } else if (mjd == 0.0 && mjdGaveDate) {
    if (Text("DATE-OBS", mjdDate, "Observing date") != 0) return -1;
  }
  for (std::string_view key : kOneShotKeys)
    while (list.Remove(key) == 0) {
    }
  return 0;
}

int zyndcsSRV::FitsPrep_::Format() {
  const zyndcsEXP& exp = *s_.exp_;
  return Text("DET.FRAM.FORMAT", s_.IsQOR() ? exp.FormatNameQOR() : exp.FormatName(), "FITS file format");
}

int zyndcsSRV::FitsPrep_::ReadModeAndExposure() {
  if (Int("DET.READ.CURID", s_.readModeId_, "Used readout mode id") != 0 ||
      Text("DET.READ.CURNAME", s_.readModeName_, "Used readout mode name") != 0 ||
      Logical("DET.EXP.POSTPROC", s_.PostProcEnabled(), "Post-processor enabled") != 0)
    return -1;
  return Int("DET.EXP.REV", s_.exp_->revision, "Exposure-handling revision");
}

int zyndcsSRV::FitsPrep_::SetupParams() {
  for (const zynbPARAM& param : *s_.paramList_) {
    if (param.HeaderAttr() == 0) continue;
    // The parameters of a sequencer whose status stays out of the headers.
    bool hidden = false;
    for (int k = 1; s_.ctrl_ != nullptr && k <= s_.numSeq_ && !hidden; ++k) {
      const zyndcsSEQ0* seq = s_.SeqFn(k - 1);
      hidden = seq != nullptr && seq->Fits() == 0 && param.Name().rfind(zynbFmt("DET.SEQ%d.", k), 0) == 0;
    }
    if (!hidden && Entry(param) != 0) return -1;
  }
  return 0;
}

int zyndcsSRV::FitsPrep_::BreakSwitch() { return Logical("DET.SEQ.BREAK", s_.seqBreak_, "Break enabled"); }
