// The system build-up, module part: the front-end modules of every kind,
// made through the selectors in the order the build-up fixes, labelled,
// given their configured settings and filed in the controller's tables,
// and the run-time parameters of the sequencers.
#include <functional>
#include <memory>
#include <string>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// Null for an empty configured name: the selectors treat it as "no name".
const char* NameOrNull(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// What the build-up needs to know of one module kind whose entries it makes
// in one loop.
struct mod_kind_t {
  const char* creating;    // creation line, "%d %s" for number and SPEC
  const char* label;       // default label, "%d"
  const char* factoryErr;  // text of a factory that returned null
  const char* module;      // the kind in failure texts ("ADC module")
  int count;
  // Supplies the common part of entry k, from which the build loop takes the device index for the
  // interface lookup. Like the other accessors it refers into the configuration record, so the
  // table must not outlive that record.
  std::function<const zyndcs_mod_cfg_t&(int)> entry;
  std::function<const std::string&(int)> specName;
  std::function<const std::string&(int)> name;
  // Makes module k on the given interface. A null result is passed through unchanged, and the
  // build loop turns it into a failure with factoryErr as the fallback text.
  std::function<std::unique_ptr<zynbMOD>(int, zynbIFC*)> make;
  // Takes ownership of the module and returns the controller's result code, which has to be
  // compared with the controller's Success() rather than with 0.
  std::function<int(std::unique_ptr<zynbMOD>)> file;
};

}  // namespace

// Builds in a fixed order: clock/bias boards, sequencers, the kinds of the table, then the ASIC
// modules. Each module is fully set up before it is moved into the controller. Every failure path
// runs Shutdown first and sets the error text after it, so a caller that gets a failure has no
// half-built system to clean up.
int zyndcsSRV::BuildModules_(zyndcs_syscfg_t& cfg) {
  // The failure paths use errText_ when it is not empty and the generic factory text otherwise. A
  // text left from an earlier operation would be reported as the cause here.
  errText_.clear();
  kindUnavailable_ = 0;
  // The configured LED setting is where DET.LED starts from.
  srvSetup_.led = cfg.led;

  // Fails the build-up for entry k of a kind whose selector returned null.
  auto fail = [this](const char* module, int k, const char* factoryErr) {
    // The message is composed before Shutdown and set after it, so nothing the teardown does to
    // errText_ can change it. With kindUnavailable_ set, the module is named in front: k = 1 of
    // the ADC kind gives "ADC module 2 - " and then the selector's text.
    std::string text;
    if (kindUnavailable_)
      text = zynbFmt("%s %d - %s", module, k + 1, errText_.c_str());
    else
      text = errText_.empty() ? std::string(factoryErr) : errText_;
    Shutdown();
    return SetErr(text);
  };
  // Files a module in its controller table; a refusal fails the build-up.
  auto filed = [this](int result) {
    if (result == ctrl_->Success()) return 0;
    // Copied out before Shutdown, because the text belongs to the controller that is being torn
    // down.
    const std::string text = ctrl_->ErrText();
    Shutdown();
    return SetErr(text);
  };

  // Clock/bias boards.
  for (int k = 0; k < cfg.numCldc; ++k) {
    const zyndcs_cldc_cfg_t& e = cfg.cldc[static_cast<size_t>(k)];
    Verbose("zyndcsSRV: creating CLDC module instance %d %s\n", k + 1, e.specName.c_str());
    // A ZODU bias board takes the reference voltage of its ZODU head.
    const double reference = e.specName == "ZODU" && k < cfg.numZodu ? cfg.zodu[static_cast<size_t>(k)].extRef : 0.0;
    // Board and ZODU head are paired by index. With two ZODU boards but numZodu = 1, the first
    // board gets extRef of head 1 and the second gets 0.0, as does a board of any other kind.
    std::unique_ptr<zyndcsCLDC0> board =
        CldcMod(NameOrNull(e.specName), Ifc(e.devIdx), e.route, e.maxClk, e.maxDc, reference);
    if (!board) return fail("CLDC module", k, "error in CLDC module factory");
    board->Name(e.name.empty() ? zynbFmt("CLDC %d", k + 1) : e.name);
    board->AutoEna(e.autoEna);
    board->AutoCtrl(e.autoCtrl);
    board->IlckCfg(e.ilck);
    board->AutoCal(e.autoCal);
    board->Margin(e.margin);
    board->CalMax(e.calMax);
    // The move leaves the board pointer empty, so all settings have to be made above. On a refusal
    // the system is already shut down and the error set, which leaves only the -1 to return.
    if (filed(ctrl_->File(ctrl_->cldc, std::move(board), "CLDC")) != 0) return -1;
  }
  // A count of zero leaves the member as it was. ASIC modules, built last, replace this number
  // with their own.
  if (cfg.numCldc >= 1) numCldc_ = cfg.numCldc;

  // Failures in there have already shut the system down and set their text, so they must not go
  // through the fail helper again.
  if (BuildSequencers_(cfg) != 0) return -1;

  // The kinds that follow the sequencers, in their order.
  auto named = [](auto& table) {
    // The accessor holds the table by reference and returns the entry as its common named part.
    // That lets one lambda serve tables of different entry types, as long as only shared fields
    // are needed.
    return [&table](int k) -> const zyndcs_named_mod_cfg_t& { return table[static_cast<size_t>(k)]; };
  };
  // ADC, preamplifier and ZODU entries keep their full types, since their make functions read
  // fields beyond the common part, such as bitpix, numChan and extRef.
  const auto adc = [&cfg](int k) -> const zyndcs_adc_cfg_t& { return cfg.adc[static_cast<size_t>(k)]; };
  const auto preamp = [&cfg](int k) -> const zyndcs_preamp_cfg_t& { return cfg.preamp[static_cast<size_t>(k)]; };
  const auto zodu = [&cfg](int k) -> const zyndcs_zodu_cfg_t& { return cfg.zodu[static_cast<size_t>(k)]; };
  const auto shut = named(cfg.shut);
  const auto zynii = named(cfg.zynii);
  const auto ao = named(cfg.ao);
  const auto dadi = named(cfg.dadi);
  const auto tec = named(cfg.tec);
  const auto geosnap = named(cfg.geosnap);
  zyndcsCTRL& c = *ctrl_;
  auto fileIn = [&c](auto& table, const char* kind) {
    // The table is captured by reference and has to be the controller's own member. The module is
    // moved on, so the controller owns it whatever the caller does next.
    return [&c, &table, kind](std::unique_ptr<zynbMOD> mod) { return c.File(table, std::move(mod), kind); };
  };

  // The position in this array is the build order, and the loop below also recognises the AO kind
  // by its index 4. A kind inserted before AO or moved across it requires that index to change
  // too. The lambdas capture locals of this function by reference, so the table cannot be kept
  // after it returns.
  const mod_kind_t kinds[] = {
      {"zyndcsSRV: creating ADC module instance %d %s\n", "ADC Module %d", "error in ADC module factory", "ADC module",
       cfg.numAdc, adc, [&](int k) -> const std::string& { return adc(k).specName; },
       [&](int k) -> const std::string& { return adc(k).name; },
       [&](int k, zynbIFC* ifc) {
         std::unique_ptr<zynbMOD> mod = AdcMod(NameOrNull(adc(k).specName), ifc, adc(k).route, adc(k).num, adc(k).bitpix);
         // The interface is not connected yet: these only set the stored
         // control word that Enable pushes later.
         if (auto* converter = dynamic_cast<zyndcsADC*>(mod.get())) {
           // Reached only when the cast succeeds. A null module or one of another class skips
           // these settings and is returned as it is, so the null check stays in the build loop.
           converter->First(adc(k).first);
           converter->PacketCnt(adc(k).pktCnt);
           converter->Preset(0, -1);
         }
         return mod;
       },
       fileIn(c.adc, "ADC")},
      {"zyndcsSRV: creating shutter module instance %d %s\n", "Shutter Module %d", "error in shutter module factory",
       "shutter module", cfg.numShut, shut, [&](int k) -> const std::string& { return shut(k).specName; },
       [&](int k) -> const std::string& { return shut(k).name; },
       [&](int k, zynbIFC* ifc) { return ShutterMod(NameOrNull(shut(k).specName), ifc, shut(k).route); },
       fileIn(c.shutter, "shutter")},
      {"zyndcsSRV: creating preamplifier instance %d %s\n", "Preamplifier Module %d", "error in preamplifier factory",
       "preamplifier module", cfg.numPreamp, preamp, [&](int k) -> const std::string& { return preamp(k).specName; },
       [&](int k) -> const std::string& { return preamp(k).name; },
       [&](int k, zynbIFC* ifc) {
         std::unique_ptr<zynbMOD> mod = PreampMod(NameOrNull(preamp(k).specName), ifc, preamp(k).route);
         // The configuration check keeps NUMCHAN within 1..8.
         if (auto* pre = dynamic_cast<zyndcsPREAMP*>(mod.get())) {
           pre->Channels(preamp(k).numChan);
           pre->Revision(preamp(k).rev);
         }
         return mod;
       },
       fileIn(c.preamp, "preamplifier")},
      {"zyndcsSRV: creating ZYN2 instance %d %s\n", "ZYN2 Module %d", "error in ZYN2 basic module factory",
       "ZYN2 module", cfg.numZynii, zynii, [&](int k) -> const std::string& { return zynii(k).specName; },
       [&](int k) -> const std::string& { return zynii(k).name; },
       // The basic module always has a name: its variants are told by it.
       [&](int k, zynbIFC* ifc) { return ZYN2Mod(zynii(k).specName.c_str(), ifc, zynii(k).route); },
       fileIn(c.zyn2, "ZYN2")},
      {"zyndcsSRV: creating AO camera instance %d %s\n", "AO-CAM %d", "error in AO camera factory", "AO camera",
       cfg.numAo, ao, [&](int k) -> const std::string& { return ao(k).specName; },
       [&](int k) -> const std::string& { return ao(k).name; },
       [&](int k, zynbIFC* ifc) { return AOMod(NameOrNull(ao(k).specName), ifc, ao(k).route); },
       fileIn(c.ao, "AO")},
      {"zyndcsSRV: creating DADI camera instance %d %s\n", "DADI %d", "error in DADI camera factory", "DADI camera",
       cfg.numDadi, dadi, [&](int k) -> const std::string& { return dadi(k).specName; },
       [&](int k) -> const std::string& { return dadi(k).name; },
       [&](int k, zynbIFC* ifc) { return DADIMod(NameOrNull(dadi(k).specName), ifc, dadi(k).route); },
       fileIn(c.dadi, "DADI")},
      {"zyndcsSRV: creating ZODU instance %d %s\n", "ZODU %d", "error in ZODU factory", "ZODU module", cfg.numZodu,
       zodu, [&](int k) -> const std::string& { return zodu(k).specName; },
       [&](int k) -> const std::string& { return zodu(k).name; },
       [&](int k, zynbIFC* ifc) {
         // The same extRef goes to the clock/bias board of equal index when that board is a ZODU,
         // so both sides work from one configured value.
         return ZODUMod(NameOrNull(zodu(k).specName), ifc, zodu(k).route, zodu(k).extRef);
       },
       fileIn(c.zodu, "ZODU")},
      {"zyndcsSRV: creating TEC module instance %d %s\n", "TEC %d", "error in TEC module factory", "TEC module",
       cfg.numTec, tec, [&](int k) -> const std::string& { return tec(k).specName; },
       [&](int k) -> const std::string& { return tec(k).name; },
       [&](int k, zynbIFC* ifc) { return TECMod(NameOrNull(tec(k).specName), ifc, tec(k).route); },
       fileIn(c.tec, "TEC")},
      {"zyndcsSRV: creating GEOSNAP module instance %d %s\n", "GEOSNAP %d", "error in GEOSNAP module factory",
       "GEOSNAP module", cfg.numGeosnap, geosnap, [&](int k) -> const std::string& { return geosnap(k).specName; },
       [&](int k) -> const std::string& { return geosnap(k).name; },
       [&](int k, zynbIFC* ifc) { return GeosnapMod(NameOrNull(geosnap(k).specName), ifc, geosnap(k).route); },
       fileIn(c.geosnap, "GEOSNAP")},
  };

  for (const mod_kind_t& kind : kinds) {
    // The AO heads read their binning from the run-time parameters.
    if (&kind == &kinds[4] && kind.count >= 1) {
      // Defined once for the kind, ahead of its first module, so that the values exist when a head
      // is made. The %d is not expanded here but handed on with the name, like the %.7lf in
      // DefineSeqParams_.
      ParamDefine("DET.BINX%d", "1", zyndcsSRV::kSourceSystem, nullptr);
      ParamDefine("DET.BINY%d", "1", zyndcsSRV::kSourceSystem, nullptr);
    }
    for (int k = 0; k < kind.count; ++k) {
      Verbose(kind.creating, k + 1, kind.specName(k).c_str());
      std::unique_ptr<zynbMOD> mod = kind.make(k, Ifc(kind.entry(k).devIdx));
      if (!mod) return fail(kind.module, k, kind.factoryErr);
      mod->Name(kind.name(k).empty() ? zynbFmt(kind.label, k + 1) : kind.name(k));
      if (filed(kind.file(std::move(mod))) != 0) return -1;
    }
  }

  // Sidecar ASIC modules: each serves as sequencer and as clock/bias module.
  for (int k = 0; k < cfg.numSca; ++k) {
    const zyndcs_sca_cfg_t& e = cfg.sca[static_cast<size_t>(k)];
    Verbose("zyndcsSRV: creating Sidecar ASIC module instance %d %s\n", k + 1, e.specName.c_str());
    // The route comes from the entry ScaRouteEntry picks, while the device index stays that of the
    // ASIC entry. CheckBuild_ combines the two in the same way, so a change here has to be made
    // there as well.
    const zyndcs_mod_cfg_t& where = ScaRouteEntry(cfg, k);
    // A sequencer entry of the same index overrides the ASIC's own name. With numSeq = 1 and
    // numSca = 2, the first module is selected by the sequencer's specName and the second by its
    // own.
    const std::string& asicKind = k < cfg.numSeq ? cfg.seq[static_cast<size_t>(k)].specName : e.specName;
    std::unique_ptr<zyndcsSEQ0> asic = ScaMod(NameOrNull(asicKind), Ifc(e.devIdx), where.route, paramList_.get());
    if (!asic) return fail("Sidecar ASIC module", k, "error in Sidecar ASIC module factory");
    asic->Name(e.name.empty() ? zynbFmt("ASIC %d", k + 1) : e.name);
    if (auto* sca = dynamic_cast<zyndcsSCA*>(asic.get())) sca->AsicId(e.id);
    asic->BreakFlag(seqBreak_);
    // The break setting is passed as a timeout request only while seqBreakTmo_ is 0. With
    // seqBreak_ = 1 and seqBreakTmo_ = 5 the flag is 1 and the request 0.
    asic->BreakTmoRequest(seqBreakTmo_ == 0 ? seqBreak_ : 0);
    DefineSeqParams_(cfg, k + 1, 1);
    if (filed(ctrl_->File(ctrl_->sca, std::move(asic), "ASIC")) != 0) return -1;
  }
  if (cfg.numSca >= 1) {
    // Because each ASIC module fills both roles, its count replaces the sequencer and clock/bias
    // counts set earlier: two ASIC modules give 2 for both.
    numSeq_ = cfg.numSca;
    numCldc_ = cfg.numSca;
  }
  return 0;
}

int zyndcsSRV::BuildSequencers_(zyndcs_syscfg_t& cfg) {
  for (int k = 0; k < cfg.numSeq; ++k) {
    const zyndcs_seq_cfg_t& e = cfg.seq[static_cast<size_t>(k)];
    Verbose("zyndcsSRV: creating sequencer instance %d %s\n", k + 1, e.specName.c_str());
    std::unique_ptr<zyndcsSEQ0> seq = SeqMod(NameOrNull(e.specName), Ifc(e.devIdx), e.route, paramList_.get());
    if (!seq) {
      // Three cases: an unavailable kind gets the module number put in front of the held error, an
      // empty error text gets the generic one, and any other error is kept as it is. The result is
      // taken before Shutdown, like the text in the fail helper.
      const zynbErrHeld text = kindUnavailable_ ? ErrHeld().Behind(zynbFmt("sequencer module %d - ", k + 1), kErrSize)
                               : errText_.empty() ? zynbErrHeld::Plain("error in sequencer factory")
                                                  : ErrHeld();
      Shutdown();
      return SetErr(text);
    }
    seq->Name(e.name.empty() ? zynbFmt("Sequencer %d", k + 1) : e.name);
    seq->ClockPeriod(e.clock);
    seq->SoftMon(e.softMon);
    seq->BreakFlag(seqBreak_);
    seq->BreakTmoRequest(seqBreakTmo_ == 0 ? seqBreak_ : 0);
    seq->Dic(&dic_);
    // The header list, like the parameter list given to the selector, is lent as a raw pointer.
    // The server keeps ownership, so both lists have to outlive the sequencer.
    seq->SetupParams(hdrList_.get());
    DefineSeqParams_(cfg, k + 1, 0);
    if (ctrl_->File(ctrl_->seq, std::move(seq), "sequencer") != ctrl_->Success()) {
      const std::string text = ctrl_->ErrText();
      Shutdown();
      return SetErr(text);
    }
  }
  if (cfg.numSeq > 0) numSeq_ = cfg.numSeq;
  return 0;
}

// Defines the run-time parameters of module n, counted from 1 and used in the DET.SEQ names. A
// nonzero asic selects the ASIC formats. ParamDefine may return null, and the follow-up settings
// are then skipped without failing the build-up.
void zyndcsSRV::DefineSeqParams_(const zyndcs_syscfg_t& cfg, int n, int asic) {
  const std::string dit = zynbFmt("DET.SEQ%d.DIT", n);
  zynbPARAM* entry =
      ParamDefine((dit + "%.7lf").c_str(), cfg.opMode != 0 ? "5.0" : "1.0", zyndcsSRV::kSourceSystem, nullptr);
  // For a sequencer the configured decimals win, then a non-empty dictionary format, then seven
  // decimals. An ASIC module keeps the format given in the definition.
  if (entry != nullptr && !asic) {
    std::string format;
    if (cfg.ditDecimals >= 1) {
      // The doubled percent sign leaves one in the result, so ditDecimals = 3 yields "%.3f".
      format = zynbFmt("%%.%df", cfg.ditDecimals);
    } else {
      const zynbPARAM* known = dic_.Lookup(dit);
      format = known != nullptr && !known->Format().empty() ? known->Format() : std::string("%.7f");
    }
    entry->Format(format);
  }
  struct timing_t {
    const char* key;
    const char* alias;
    bool coarseForAsic;  // an ASIC module reports it in tenths of seconds
  };
  const timing_t timings[] = {
      {"INITTIME", "DET.SEQ.INITTIME", true},
      {"EXPTIME", "DET.SEQ.EXPTIME", true},
      {"MINDIT", "DET.SEQ.MINDIT", false},
      {"PERIOD", "DET.SEQ.PERIOD", false},
  };
  for (const timing_t& t : timings) {
    const char* format = asic && t.coarseForAsic ? "%.1lf" : "%.7lf";
    // The format is inserted through %s and therefore stays literal: n = 2 on an ASIC module gives
    // "DET.SEQ2.EXPTIME%.1lf".
    zynbPARAM* p =
        ParamDefine(zynbFmt("DET.SEQ%d.%s%s", n, t.key, format).c_str(), "0.0", zyndcsSRV::kSourceSystem, nullptr);
    // The alias carries no module number, so only the first module may take it; otherwise several
    // parameters would claim the same name.
    if (p != nullptr && n == 1) p->Alias(t.alias);
  }
}
