// The detector configuration keywords of the controller's modules:
// converters (ADCi), second-generation basic modules (ZYNIIi), DADI cameras
// (LISAi) and AO camera heads (AOi). A module index must name a module the
// system holds (index 0 or none: the first); without a controller every
// such keyword fails with its index message.
#include <cstdlib>
#include <string>

#include "zyndcsSrvDetCfgLoadKit.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

// Pixels a converter packs into one 32-bit word at `bitpix` bits per pixel
// (the sign of the bit count ignored).
int PixPerWord(int bitpix) {
  // Negative bit counts are accepted, so -16 gives 2 like 16; 9 to 16 bits give 2, 8 or fewer give
  // 4 and 32 gives 1. DetLimitsOf applies the same thresholds for the later check, so both must
  // change together, or a count accepted here could be refused there.
  const int bits = std::abs(bitpix);
  if (bits > 16) return 1;
  if (bits > 8) return 2;
  return 4;
}

}  // namespace

// Shared by the ZYNII, DADI and AO keywords; `word` is the position of the INITFILE word whose
// index picks the slot. INITFILE3 fills files[2], while INITFILE and INITFILE1 both fill files[0].
int zyndcsDetCfgLoader::InitFile(std::array<std::string, zyndcs_detcfg_t::kMaxInitFile>& files, size_t word) {
  const int index = key_->Index(word);
  if (index > zyndcs_detcfg_t::kMaxInitFile)
    return Fail(zynbFmt("INITFILE index out of range [1,%d]", zyndcs_detcfg_t::kMaxInitFile).c_str());
  return FileName(files[static_cast<size_t>(index < 1 ? 0 : index - 1)], zyndcs_detcfg_t::kMaxFileName);
}

// ---- converters: ADCi.key ----

int zyndcsDetCfgLoader::Adc() {
  int entry = 0;
  // The module index is checked before the rest of the keyword, so even a word that is ignored
  // below fails when its module does not exist.
  if (Module(sys_.numAdc, "invalid ADC module index", entry) != 0) return -1;
  zyndcs_detadc_t& adc = cfg_.adc[static_cast<size_t>(entry)];
  if (key_->Size() != 2) return 0;
  const std::string& word = key_->Word(1);
  const int index = key_->Index(1);
  // Handled ahead of the test that drops indexed words, because the strobe number is required:
  // CONVERT2 sets convert[1], and a plain CONVERT is passed over.
  if (word == "CONVERT") {
    if (index < 1 || index > 2) return 0;  // only the two strobes have a flag
    return Bool(adc.convert[static_cast<size_t>(index - 1)]);
  }
  // The remaining words take no index; one written with it, such as DELAY2, is skipped without an
  // error and leaves the record as it was.
  if (index != 0) return 0;

  if (word == "DELAY") return IntIn(adc.delay, 0, zyndcs_detadc_t::kMaxDelay);
  // Kept in steps of 0.001, so 0.1234 is stored as 0.123.
  if (word == "OFFSET") return Rounded(adc.offset, 1000);
  if (word == "ENABLE") {
    // The converter count and pixel size of the module as the system
    // configuration built it.
    const zyndcs_adc_cfg_t& sys = sys_.cfg->adc[static_cast<size_t>(entry)];
    // Read into a local first, so that a refused count never reaches the record.
    int count = 0;
    if (IntIn(count, 0, sys.num) != 0) return -1;
    const int perWord = PixPerWord(sys.bitpix);
    // Only whole 32-bit words can be enabled: with 16-bit pixels 6 passes and 7 is refused. Zero
    // passes for every pixel size.
    if (count % perWord != 0)
      return srv_.Err("%s: DET.%s must be a multiple of %d - line %d", file_.c_str(), key_->param->Name().c_str(),
                      perWord, key_->param->Mark() + 1);
    adc.enable = count;
    return 0;
  }
  if (word == "SIMMODE") return IntMin(adc.simMode, 0);
  if (word == "OPMODE") return IntMin(adc.opMode, 0);
  // Only the lower bound is tested while loading; the upper limit, kMaxPktSize, is applied by
  // CheckAdc.
  if (word == "PKTSIZE") return IntMin(adc.pktSize, 0);
  if (word == "PKTCNT") {
    // Read with Int and tested here, not through IntIn, so that the message can state the
    // permitted range.
    int count = 0;
    if (Int(count) != 0) return -1;
    if (count < 0 || count > zyndcs_detadc_t::kMaxPktCnt)
      return srv_.Err("%s: DET.%s out of range [0, %d] - line %d", file_.c_str(), key_->param->Name().c_str(),
                      zyndcs_detadc_t::kMaxPktCnt, key_->param->Mark() + 1);
    adc.pktCnt = count;
    return 0;
  }
  if (word == "CLAMP") return Bool(adc.clamp);
  if (word == "FILTER") return BoolOrBit(adc.filter);
  return 0;
}

// ---- basic modules: ZYNIIi.INITFILEj ----

int zyndcsDetCfgLoader::Zynii() {
  int entry = 0;
  if (Module(sys_.numZynii, "invalid ZYNII index", entry) != 0) return -1;
  // Other words of a basic module are ignored, but only after its index has been accepted.
  if (key_->Size() != 2 || key_->Word(1) != "INITFILE") return 0;
  return InitFile(cfg_.zynii[static_cast<size_t>(entry)].initFile, 1);
}

// ---- DADI cameras: LISAi.key ----

int zyndcsDetCfgLoader::Dadi() {
  int entry = 0;
  if (Module(sys_.numDadi, "invalid DADI camera index", entry) != 0) return -1;
  zyndcs_detdadi_t& dadi = cfg_.dadi[static_cast<size_t>(entry)];
  if (key_->Size() != 2) return 0;
  const std::string& word = key_->Word(1);
  if (word == "INITFILE") return InitFile(dadi.initFile, 1);
  if (word == "CHAN") {
    int chan = 0;
    // Channels count from 1 in the file and from 0 in the record: CHAN3 sets chan[2], and CHAN
    // without a number sets chan[0].
    if (Sub(key_->Index(1), zyndcs_detdadi_t::kMaxChan, "invalid DADI channel index", chan) != 0) return -1;
    return Bool(dadi.chan[static_cast<size_t>(chan)]);
  }
  // Must follow INITFILE and CHAN, which carry an index of their own; the words below are skipped
  // when one is written.
  if (key_->Index(1) != 0) return 0;
  if (word == "RGTOP") return Int(dadi.rgTop);
  if (word == "RGBOT") return Int(dadi.rgBot);
  if (word == "NUMRG") return Int(dadi.numRg);
  if (word == "GAINMAP") return FileName(dadi.gainMap, zyndcs_detcfg_t::kMaxFileName);
  return 0;
}

// ---- AO camera heads: AOi.key ----

int zyndcsDetCfgLoader::AoRev(int& out) {
  std::string value;
  if (Value(value) != 0) return -1;
  // "0x..." is hexadecimal; otherwise a decimal integer, failing that hexadecimal.
  const bool hex = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0;
  // `out` is assigned only after a successful read, so a bad value keeps the earlier revision.
  // Without a prefix decimal is tried first: "10" is ten, while "1F" falls through to hexadecimal
  // and gives 31.
  int number = 0;
  if (hex ? zynbCMD_SRV::KeyValHex(value, &number) == 0
          : zynbCMD_SRV::KeyVal(value, &number) == 0 && zynbCMD_SRV::KeyValHex(value, &number) == 0)
    return srv_.SetErr("invalid parameter value");
  out = number;
  return 0;
}

// The second word carries the quadrant and the third the setting with its point, so
// AO1.QUAD2.HVCAL3 sets quad[1].hvCal[2] of the first camera head. Unknown settings are ignored
// with 0.
int zyndcsDetCfgLoader::AoQuad(zyndcs_detao_t& ao) {
  if (key_->Size() != 3) return 0;
  const int index = key_->Index(1);
  const std::string& word = key_->Word(2);
  const int point = key_->Index(2);
  int quad = 0;
  if (word == "HVDCNUM") {
    if (point != 0) return 0;
    if (Sub(index, zyndcs_detao_t::kMaxQuad, "invalid quadrant index", quad) != 0) return -1;
    int channel = 0;
    if (Int(channel) != 0) return -1;
    if (channel < 1 || channel > 64) return Fail("invalid HV bias number");
    // The file numbers the channels 1 to 64, the record 0 to 63.
    ao.hvDcNum[static_cast<size_t>(quad)] = channel - 1;
    return 0;
  }
  if (word == "HVCAL" || word == "HVSTY" || word == "HVPRC") {
    if (Sub(index, zyndcs_detao_t::kMaxQuad, "invalid quadrant", quad) != 0) return -1;
    // The point has to be written: unlike the quadrant, where no index means the first, 0 is
    // refused here. This also keeps point - 1 inside the three-element arrays.
    if (point < 1 || point > 3) return Fail("invalid calibarion point index");
    zyndcs_ao_quad_t& q = ao.quad[static_cast<size_t>(quad)];
    std::array<double, 3>& values = word == "HVCAL" ? q.hvCal : word == "HVSTY" ? q.hvSty : q.hvPrc;
    return Double(values[static_cast<size_t>(point - 1)]);
  }
  if ((word == "EQOFFSET" || word == "EQSLOPE") && point == 0) {
    if (Sub(index, zyndcs_detao_t::kMaxQuad, "invalid quadrant", quad) != 0) return -1;
    double value = 0.0;
    if (Double(value) != 0) return -1;
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values.
    if (!(value > 0.0)) return Fail("parameter out of range");
    zyndcs_ao_quad_t& q = ao.quad[static_cast<size_t>(quad)];
    (word == "EQOFFSET" ? q.eqOffset : q.eqSlope) = value;
  }
  return 0;
}

// Regions are numbered 0 to 6 as written (region 0, the whole frame, when
// no number is given); masks 1 to 3; the pattern is one.
int zyndcsDetCfgLoader::AoReadoutMap(zyndcs_detao_t& ao, const std::string& word, int index, int& taken) {
  // `taken` tells Ao whether the word belongs to this group. It is cleared only for unknown words,
  // which Ao then tries against its own; a bad index or value returns -1, which Ao tests first.
  taken = 1;
  int* value = nullptr;
  // Marks the values of which only the lowest bit is kept: 2 is stored as 0 and 3 as 1.
  bool polarity = false;
  if (word.rfind("RCP", 0) == 0 || word.rfind("PAT", 0) == 0) {
    const bool pattern = word[0] == 'P';
    // The prefix alone does not claim a word; one that is not in these lists is handed back before
    // its index is looked at.
    if (pattern ? word != "PATSTRX" && word != "PATENDX" && word != "PATPOL"
                : word != "RCPSTRX" && word != "RCPENDX" && word != "RCPENDY" && word != "RCPTC" &&
                      word != "RCPPOL") {
      taken = 0;
      return 0;
    }
    // Regions count from 0, so an index equal to the table size is already outside, hence >= where
    // 1-based indexes are tested with >. Pattern words pass the same test, although their index
    // selects nothing.
    if (index >= zyndcs_detao_t::kMaxRegion) return Fail("invalid AO region index");
    if (pattern) {
      zyndcs_ao_pat_t& pat = ao.pat;
      value = word == "PATSTRX" ? &pat.strX : word == "PATENDX" ? &pat.endX : &pat.pol;
      polarity = word == "PATPOL";
    } else {
      // The index is used unshifted: RCPSTRX3 goes to region[3], whereas MASKSTRY3 goes to
      // mask[2].
      zyndcs_ao_region_t& region = ao.region[static_cast<size_t>(index < 0 ? 0 : index)];
      value = word == "RCPSTRX"   ? &region.strX
              : word == "RCPENDX" ? &region.endX
              : word == "RCPENDY" ? &region.endY
              : word == "RCPTC"   ? &region.tc
                                  : &region.pol;
      polarity = word == "RCPPOL";
    }
  } else if (word == "MASKSTRY" || word == "MASKENDY" || word == "MASKPOL") {
    int entry = 0;
    if (Sub(index, zyndcs_detao_t::kMaxMask, "invalid AO mask index", entry) != 0) return -1;
    zyndcs_ao_mask_t& mask = ao.mask[static_cast<size_t>(entry)];
    value = word == "MASKSTRY" ? &mask.strY : word == "MASKENDY" ? &mask.endY : &mask.pol;
    polarity = word == "MASKPOL";
  } else {
    taken = 0;
    return 0;
  }
  // The value is read only once the destination is known, so a bad index is reported ahead of a
  // bad value.
  int number = 0;
  if (Int(number) != 0) return -1;
  *value = polarity ? (number & 1) : number;
  return 0;
}

int zyndcsDetCfgLoader::Ao() {
  int entry = 0;
  if (Module(sys_.numAo, "invalid AO camera index", entry) != 0) return -1;
  zyndcs_detao_t& ao = cfg_.ao[static_cast<size_t>(entry)];
  const std::string& word = key_->Word(1);
  const int index = key_->Index(1);
  // Has to come before the two-word test, since quadrant keywords have three words.
  if (word == "QUAD") return AoQuad(ao);
  if (key_->Size() != 2) return 0;

  int taken = 0;
  if (AoReadoutMap(ao, word, index, taken) != 0) return -1;
  if (taken) return 0;

  int slot = 0;
  if (word == "DELAY") {
    if (Sub(index, zyndcs_detao_t::kMaxDelay, "invalid AO delay index", slot) != 0) return -1;
    return Int(ao.delay[static_cast<size_t>(slot)]);
  }
  if (word == "INITFILE") return InitFile(ao.initFile, 1);
  if (word == "SPHLVL" || word == "IPHLVL") {
    const bool sph = word == "SPHLVL";
    if (Sub(index, zyndcs_detao_t::kMaxLevel,
            sph ? "invalid AO camera SPHLVL index" : "invalid AO camera IPHLVL index", slot) != 0)
      return -1;
    // Levels are kept in steps of 0.01, so 1.234 becomes 1.23; the edge delays below are kept in
    // steps of 0.1.
    return Rounded((sph ? ao.sphLvl : ao.iphLvl)[static_cast<size_t>(slot)], 100);
  }
  if (word == "REDELAY" || word == "FEDELAY") {
    const bool rising = word == "REDELAY";
    if (Sub(index, zyndcs_detao_t::kMaxEdge,
            rising ? "invalid AO camera REDELAY index" : "invalid AO camera FEDELAY index", slot) != 0)
      return -1;
    return Rounded((rising ? ao.reDelay : ao.feDelay)[static_cast<size_t>(slot)], 10);
  }
  if (word == "AFEGAIN" || word == "AFECLAMP" || word == "AFEIN") {
    const char* reason = word == "AFEGAIN"    ? "invalid AO camera AFEGAIN index"
                         : word == "AFECLAMP" ? "invalid AO camera AFECLAMP index"
                                              : "invalid AO camera AFEIN index";
    if (Sub(index, zyndcs_detao_t::kMaxAfe, reason, slot) != 0) return -1;
    zyndcs_ao_afe_t& afe = ao.afe[static_cast<size_t>(slot)];
    if (word == "AFEGAIN") return Rounded(afe.gain, 100);
    return Int(word == "AFECLAMP" ? afe.clamp : afe.input);
  }
  // Every word that accepts an index has been dealt with above; an indexed form of the words below
  // is skipped.
  if (index != 0) return 0;

  int number = 0;
  if (word == "MASTER") return BoolOrBit(ao.master);
  if (word == "REV") return AoRev(ao.rev);
  if (word == "NX") return Int(ao.nx);
  if (word == "NY") return Int(ao.ny);
  if (word == "AFECLMPL") return BoolOrBit(ao.afeClampL);
  if (word == "AFECLMPR") return BoolOrBit(ao.afeClampR);
  if (word == "SHPWIDTH") {
    if (Int(number) != 0) return -1;
    // Out-of-range widths are limited, not refused: -5 becomes 0 and anything above kMaxShpWidth
    // becomes that maximum.
    ao.shpWidth = number < 0 ? 0 : number > zyndcs_detao_t::kMaxShpWidth ? zyndcs_detao_t::kMaxShpWidth : number;
    return 0;
  }
  if (word == "AFEDELAY") {
    if (Int(number) != 0) return -1;
    // Negative values become 0 before the mask, as -1 would otherwise turn into 15. Larger values
    // keep their low four bits and wrap: 18 is stored as 2.
    ao.afeDelay = (number < 0 ? 0 : number) & 0xF;
    return 0;
  }
  // An unknown word is not an error, so the load goes on with the next keyword.
  return 0;
}
