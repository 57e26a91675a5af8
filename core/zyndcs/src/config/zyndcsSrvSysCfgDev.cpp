// The system configuration keys of the devices (DEVi.*, with the reference
// data of their boards, DEVi.BOARDj.*) and of the registers on them
// (REGi.*: route, name, value, address, mask and access). Keys these groups
// do not know become preset keywords.
#include <string>
#include <string_view>

#include "zyndcsSrvSysCfgKit.h"
#include "zynb/zynbStr.h"

namespace {

// KeyValHex signals success with a non-zero result, turned into a bool here. Callers leave the
// record alone when it is false.
bool ParseHex(const std::string& text, int& out) { return zynbCMD_SRV::KeyValHex(text, &out) != 0; }

// ACCESS text (lower-cased) to access bits: bit 0 read, bit 1 write.
int AccessBits(const std::string& text) {
  // A single letter counts only as the whole text or next to a bar, so the "r" inside "write" does
  // not grant read access. "r | w" matches "r |" and "| w" and gives 3; "write" alone gives 2.
  int bits = 0;
  if (text == "r" || text == "rw" || text == "wr" || zynbStrContains(text, "read") || zynbStrContains(text, "r |") ||
      zynbStrContains(text, "| r") || zynbStrContains(text, "r|") || zynbStrContains(text, "|r"))
    bits |= zyndcs_reg_cfg_t::kRead;
  if (text == "w" || text == "rw" || text == "wr" || zynbStrContains(text, "write") || zynbStrContains(text, "w |") ||
      zynbStrContains(text, "| w") || zynbStrContains(text, "w|") || zynbStrContains(text, "|w"))
    bits |= zyndcs_reg_cfg_t::kWrite;
  // Text that matches no pattern gives 0, which RegKey stores as no access rather than failing the
  // load.
  return bits;
}

// Number of the lowest set bit; 32 when no bit is set.
int LowestBit(int mask) {
  // Unsigned, so that testing bit 31 of a negative mask is well defined. A mask of 0xF0 gives 4.
  const auto bits = static_cast<unsigned>(mask);
  for (int bit = 0; bit < 32; ++bit)
    if (bits & (1U << bit)) return bit;
  // Lies outside the bit numbers 0 to 31, so an empty mask stays distinguishable from one that
  // starts at bit 0.
  return 32;
}

}  // namespace

namespace zyndcs_syscfg {

// Needs no index check of its own: Mark has refused every DEV index above the table size in pass
// 1. Settings go to the device entry, the identity data to the reference record, which Load copies
// to refFile after the last key.
int SysCfgLoader::DeviceKey() {
  zyndcs_dev_cfg_t& dev = cfg_.dev[key_->Entry()];
  zyndcs_refdev_t& ref = cfg_.ref.dev[key_->Entry()];
  const cfg_key_t& k = *key_;
  int number = 0;
  std::string text;

  if (k.words.size() == 3 && k.words[1] == "BOARD") {
    const char* field = nullptr;
    // The field is matched before the board number is checked, so an unknown field becomes a
    // preset keyword whatever its board number.
    for (const char* known : {"TYPE", "REV", "SERNO", "TRANS", "BCKPL", "VERSION"})
      if (k.Is(2, known)) field = known;
    if (field == nullptr) return Preset();
    // Only the upper end needs a test, because EntryOf maps a missing index or one below 1 to the
    // first board.
    if (k.indexes[1] > zyndcs_refdev_t::kMaxBoards)
      return srv_.Err("board number out of range [1, %d]", zyndcs_refdev_t::kMaxBoards);
    zyndcs_refboard_t& board = ref.board[EntryOf(k.indexes[1])];
    const std::string name = field;
    // The one numeric field, so it is taken before the value is read as text.
    if (name == "VERSION") {
      if (Int(number) != 0) return -1;
      board.version.Set(number);
      return 0;
    }
    const bool isType = name == "TYPE";
    const bool isRev = name == "REV";
    // The reader cuts at the limit of the field; SERNO, TRANS and BCKPL share the serial number's
    // limit.
    if (Text(text, isType ? zyndcs_refboard_t::kMaxType
                          : (isRev ? zyndcs_refboard_t::kMaxRev : zyndcs_refboard_t::kMaxSerNo)) != 0)
      return -1;
    if (isType) board.type.Set(text);
    else if (isRev) board.rev.Set(text);
    else if (name == "SERNO") board.serno.Set(text);
    else if (name == "TRANS") board.trans.Set(text);
    else board.bckpl.Set(text);
    return 0;
  }
  if (k.words.size() != 2) return Preset();

  if (k.Is(1, "NAME")) return Name(dev.name, zyndcs_dev_cfg_t::kMaxName, "device name");
  if (k.Is(1, "HOST")) return Name(dev.host, zyndcs_dev_cfg_t::kMaxText, "host name");
  if (k.Is(1, "SRV")) return Name(dev.srv, zyndcs_dev_cfg_t::kMaxText, "server name");
  // Unlike the names above, which are refused when too long, TYPE and SETUP are cut at kMaxText.
  if (k.Is(1, "TYPE")) return Text(dev.type, zyndcs_dev_cfg_t::kMaxText);
  if (k.Is(1, "SETUP")) return Text(dev.setup, zyndcs_dev_cfg_t::kMaxText);
  if (k.Is(1, "TMO")) {
    if (Int(number) != 0) return -1;
    // Every value below -1 is stored as -1: -5 becomes -1, while 0 and 2000 stay as they are.
    dev.timeout = number < -1 ? -1 : number;
    return 0;
  }
  if (k.Is(1, "BACKPLN")) return Int(dev.backplane);
  if (k.Is(1, "MASTER")) {
    if (Int(number) != 0) return -1;
    // The device count is final after pass 1, so a device may name a master that the file
    // describes further down. With two devices, 2 is stored as entry 1 and 3 stops the load.
    if (number < 1 || number > cfg_.numDev) return Fail("invalid device index");
    dev.master = number - 1;
    return 0;
  }
  if (k.Is(1, "SIDELINK")) return Bool(dev.sideLink);
  if (k.Is(1, "PMC")) return Bool(dev.pmc);
  if (k.Is(1, "CFGROUTE")) return RouteValue(dev.cfgRoute);
  if (k.Is(1, "ENV")) {
    if (Text(text, zyndcs_dev_cfg_t::kMaxEnv) != 0) return -1;
    // The word NORQL, in exactly this spelling, clears the environment text.
    dev.env = text == "NORQL" ? std::string() : text;
    return 0;
  }
  if (k.Is(1, "REV")) {
    if (Text(text, zyndcs_refdev_t::kMaxRev) != 0) return -1;
    ref.rev.Set(text);
    return 0;
  }
  if (k.Is(1, "SERNO")) {
    if (Text(text, zyndcs_refdev_t::kMaxSerNo) != 0) return -1;
    ref.serno.Set(text);
    return 0;
  }
  if (k.Is(1, "BOARDS")) {
    if (Int(number) != 0) return -1;
    ref.boards.Set(number);
    return 0;
  }
  // Also reached by known words written with an index, such as NAME2, since Is accepts a word only
  // without one.
  return Preset();
}

// The register index was checked by Mark in pass 1. Registers have no count and may leave gaps,
// and their DEVIDX goes to DevIdx before this method is tried.
int SysCfgLoader::RegKey() {
  const cfg_key_t& k = *key_;
  if (k.words.size() != 2) return Preset();
  zyndcs_reg_cfg_t& reg = cfg_.reg[k.Entry()];
  std::string value;
  if (k.Is(1, "ROUTE")) return RouteValue(reg.route);
  // ROUTE and BOARDID fill the same field, so the later line in the file wins.
  if (k.Is(1, "BOARDID")) return BoardIdValue(reg.route);
  if (k.Is(1, "NAME")) {
    if (Value(value) != 0) return -1;
    // Tested before the assignment, so a refused name leaves the entry's old one in place.
    if (value.size() > zyndcs_reg_cfg_t::kMaxName) return Fail("string too large");
    reg.name = value;
    return 0;
  }
  if (k.Is(1, "VALUE")) return Text(reg.value, zyndcs_reg_cfg_t::kMaxValue);
  if (k.Is(1, "ADDRESS") || k.Is(1, "MASK")) {
    int number = 0;
    if (Value(value) != 0) return -1;
    if (!ParseHex(value, number)) return ParseError();
    if (k.Is(1, "ADDRESS")) {
      reg.address = number;
    } else {
      reg.mask = number;
      // The shift is derived from the mask and must change together with it: mask 0xF0 gives shift
      // 4.
      reg.shift = LowestBit(number);
    }
    return 0;
  }
  if (k.Is(1, "ACCESS")) {
    if (Value(value) != 0) return -1;
    // Lower-cased first because AccessBits knows only small letters; "Read | Write" sets both
    // bits.
    reg.access = AccessBits(zynbStrLower(value));
    return 0;
  }
  return Preset();
}

}  // namespace zyndcs_syscfg
