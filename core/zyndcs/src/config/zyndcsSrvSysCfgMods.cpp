// The system configuration keys of the controller's modules (CLDCi, SEQi,
// ADCi, SHUTi, PREAMPi, ZYNIIi, AOi, DADIi, ZODUi, TECi, GEOSNAPi, SCAi):
// the device a module or register hangs on (DEVIDX), a module's route and
// the keys of each kind of module. Keys a kind does not know become preset
// keywords.
#include <cmath>
#include <string>

#include "zyndcsSrvSysCfgKit.h"
#include "zynb/zynbStr.h"

namespace {

// The callers differ on failure: some add the value to the message, others report just the parse
// error.
bool ParseDouble(const std::string& text, double& out) { return zynbCMD_SRV::KeyVal(text, &out) != 0; }

// The absolute value rounded to 0.001.
double Millis(double value) { return static_cast<double>(zynbRound(std::fabs(value) * 1000.0)) / 1000.0; }

}  // namespace

namespace zyndcs_syscfg {

// Gives the part that all module records share, so that route and device index can be stored
// without knowing the kind. The caller must pass a module table and an entry inside it; nothing is
// checked here.
zyndcs_mod_cfg_t& SysCfgLoader::ModEntry(int table, int entry) {
  switch (table) {
    case kCldc: return cfg_.cldc[entry];
    case kSeq: return cfg_.seq[entry];
    case kAdc: return cfg_.adc[entry];
    case kShut: return cfg_.shut[entry];
    case kPreamp: return cfg_.preamp[entry];
    case kZynii: return cfg_.zynii[entry];
    case kAo: return cfg_.ao[entry];
    case kDadi: return cfg_.dadi[entry];
    case kZodu: return cfg_.zodu[entry];
    case kTec: return cfg_.tec[entry];
    case kGeosnap: return cfg_.geosnap[entry];
    // Stands for kSca, but would take any other table number too, so callers test IsModuleTable
    // first.
    default: return cfg_.sca[entry];
  }
}

// <group><i>.DEVIDX n: module i hangs on device n (1..number of devices).
int SysCfgLoader::DevIdx() {
  // Load sends every DEVIDX here except those of the DEV group, before it looks at the group. The
  // value is checked first, so even a DEVIDX that ends as a preset keyword must name an existing
  // device.
  int device = 0;
  if (Int(device) != 0) return -1;
  // Pass 1 has counted all devices, so a module may come before its device in the file. With no
  // devices at all, every value fails.
  if (device < 1 || device > cfg_.numDev) return Fail("invalid device index");
  const int table = TableOf(key_->Group());
  if (IsModuleTable(table)) {
    // The entry is inside the table because Mark checked the index of this very keyword in pass 1.
    // Devices are numbered from 1 in the file and from 0 in the record.
    ModEntry(table, key_->Entry()).devIdx = device - 1;
  } else if (key_->Group() == "REG") {
    // Mark checks the index of every REG keyword, so this subscript is in range as well.
    cfg_.reg[key_->Entry()].devIdx = device - 1;
  } else {
    return Preset();
  }
  return 0;
}

// Handles the keys common to all modules first, then those of the kind. A key no branch takes
// leaves the switch and ends as a preset keyword.
int SysCfgLoader::ModuleKey(int table) {
  const cfg_key_t& k = *key_;
  if (k.words.size() != 2) return Preset();
  // Only entries of the table may be stored.
  if (k.indexes[0] > kTables[table].size) return Fail(kTables[table].indexReason);
  // Mark looks at a module's index only on its DEVIDX line, so the test above is what keeps this
  // entry inside the table. It may still lie beyond the count of existing modules.
  const int i = k.Entry();
  zyndcs_mod_cfg_t& mod = ModEntry(table, i);
  if (k.Is(1, "ROUTE")) return RouteValue(mod.route);
  if (k.Is(1, "BOARDID")) return BoardIdValue(mod.route);

  int number = 0;
  double real = 0.0;
  std::string value;
  switch (table) {
    case kCldc: {
      zyndcs_cldc_cfg_t& cldc = cfg_.cldc[i];
      // The three texts are stored even for a board without a DEVIDX. With two boards counted,
      // CLDC3.NAME is stored, but CLDC3.MAXCLK becomes a preset keyword because entry 2 is not
      // below 2.
      if (k.Is(1, "GROUP")) return Text(cldc.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(cldc.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(cldc.specName, kZyndcsMaxModText);
      // The voltage limits of a board that does not exist are left to the
      // presets.
      if (i >= cfg_.numCldc) return Preset();
      if (k.Is(1, "MAXCLK")) {
        if (Int(number) != 0) return -1;
        // The unsigned comparison catches negative numbers too: -1 turns into a huge value and is
        // out of range.
        if (Above(number, zyndcs_cldc_cfg_t::kMaxClk))
          return Fail(zynbFmt("number of clocks out of range[0,%d]", zyndcs_cldc_cfg_t::kMaxClk));
        cldc.maxClk = number;
        return 0;
      }
      if (k.Is(1, "MAXDC")) {
        if (Int(number) != 0) return -1;
        if (Above(number, zyndcs_cldc_cfg_t::kMaxDc))
          return Fail(zynbFmt("number of biases out of range[0,%d]", zyndcs_cldc_cfg_t::kMaxDc));
        cldc.maxDc = number;
        return 0;
      }
      if (k.Is(1, "MARGIN") || k.Is(1, "CALMAX")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return Fail("parse error", value);
        // Drops the sign and rounds before the limit is tested, so the number compared is the
        // number stored: -0.25 becomes 0.25 and 0.1234 becomes 0.123.
        real = Millis(real);
        if (k.Is(1, "MARGIN")) {
          // Tested before the store, so a refused margin leaves the former one in the record.
          if (real > zyndcs_cldc_cfg_t::kMaxMargin) return Fail("voltage margin exceeds hard limit");
          cldc.margin = real;
        } else {
          if (real > zyndcs_cldc_cfg_t::kMaxCalRange) return Fail("calibration range exceeds hard limit");
          cldc.calMax = real;
        }
        return 0;
      }
      if (k.Is(1, "AUTOENA")) return Bool(cldc.autoEna);
      if (k.Is(1, "ILCK")) return Bool(cldc.ilck);
      if (k.Is(1, "AUTOCTRL")) return Bool(cldc.autoCtrl);
      if (k.Is(1, "AUTOCAL")) return Bool(cldc.autoCal);
      break;
    }
    case kSeq: {
      zyndcs_seq_cfg_t& seq = cfg_.seq[i];
      if (k.Is(1, "CLOCK")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return Fail("parse error", value);
        // Written as a negation so that a NaN is refused too; "real <= 0.0" would let it pass.
        if (!(real > 0.0)) return Fail("invalid clock speed");
        // Kept as parsed, without the rounding that the voltages get.
        seq.clock = real;
        return 0;
      }
      if (k.Is(1, "SOFTMON")) return Bool(seq.softMon);
      if (k.Is(1, "GROUP")) return Text(seq.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(seq.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(seq.specName, kZyndcsMaxModText);
      break;
    }
    case kAdc: {
      zyndcs_adc_cfg_t& adc = cfg_.adc[i];
      if (k.Is(1, "GROUP")) return Text(adc.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(adc.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(adc.specName, kZyndcsMaxModText);
      if (k.Is(1, "NUM")) {
        if (Int(number) != 0) return -1;
        if (number < 1) return Fail("number of ADCs must be positive");
        adc.num = number;
        return 0;
      }
      if (k.Is(1, "BITPIX")) {
        if (Int(number) != 0) return -1;
        // Zero alone is refused; a negative number is stored with its sign.
        if (number == 0) return Fail("number of pixels must not be zero");
        adc.bitpix = number;
        return 0;
      }
      if (k.Is(1, "PKTCNT")) {
        if (Int(number) != 0) return -1;
        // Zero is a valid length, and a negative one fails through the unsigned comparison.
        if (Above(number, zyndcs_adc_cfg_t::kMaxPktCnt))
          return Fail(zynbFmt("packet routing length out of range [0, %d]", zyndcs_adc_cfg_t::kMaxPktCnt));
        adc.pktCnt = number;
        return 0;
      }
      if (k.Is(1, "FIRST")) return Bool(adc.first);
      break;
    }
    case kPreamp: {
      zyndcs_preamp_cfg_t& preamp = cfg_.preamp[i];
      if (k.Is(1, "GROUP")) return Text(preamp.group, kZyndcsMaxModText);
      if (k.Is(1, "NAME")) return Text(preamp.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(preamp.specName, kZyndcsMaxModText);
      if (k.Is(1, "REV")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return ParseError();
        // Must come before Millis, which takes the absolute value and would turn -1.5 into a valid
        // 1.5.
        if (real < 0.0) return Fail("invalid version");
        preamp.rev = Millis(real);
        return 0;
      }
      if (k.Is(1, "NUMCHAN")) {
        if (Int(number) != 0) return -1;
        // Zero channels are refused, so a stored count is at least 1.
        if (number < 1 || number > zyndcs_preamp_cfg_t::kMaxChan)
          return Fail(zynbFmt("number of channels out of range [1, %d]", zyndcs_preamp_cfg_t::kMaxChan));
        preamp.numChan = number;
        return 0;
      }
      break;
    }
    case kZodu: {
      zyndcs_zodu_cfg_t& zodu = cfg_.zodu[i];
      if (k.Is(1, "NAME")) return Text(zodu.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(zodu.specName, kZyndcsMaxModText);
      if (k.Is(1, "EXTREF")) {
        if (Value(value) != 0) return -1;
        if (!ParseDouble(value, real)) return ParseError();
        // A negative value becomes 0 instead of an error. Without this test Millis would store
        // -2.5 as 2.5.
        zodu.extRef = real < 0.0 ? 0.0 : Millis(real);
        return 0;
      }
      break;
    }
    case kSca: {
      zyndcs_sca_cfg_t& sca = cfg_.sca[i];
      if (k.Is(1, "NAME")) return Text(sca.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(sca.specName, kZyndcsMaxModText);
      if (k.Is(1, "ID")) {
        if (Int(number) != 0) return -1;
        // An id of 0 is valid, unlike the counts of the other modules, which start at 1.
        if (Above(number, zyndcs_sca_cfg_t::kMaxId))
          return Fail(zynbFmt("ASCI-ID out of range [0, %d]", zyndcs_sca_cfg_t::kMaxId));
        sca.id = number;
        return 0;
      }
      break;
    }
    // Shared by kShut, kZynii, kAo, kDadi, kTec and kGeosnap. The cast is unchecked and holds only
    // while their records derive from zyndcs_named_mod_cfg_t; a kind with another record needs its
    // own case.
    default: {
      // Modules with a name and a kind text only.
      auto& named = static_cast<zyndcs_named_mod_cfg_t&>(mod);
      if (k.Is(1, "NAME")) return Text(named.name, kZyndcsMaxModText);
      if (k.Is(1, "SPEC")) return Text(named.specName, kZyndcsMaxModText);
      break;
    }
  }
  // Not an error: Preset refuses a value that is too long and otherwise hands the keyword to the
  // server's preset list.
  return Preset();
}

}  // namespace zyndcs_syscfg
