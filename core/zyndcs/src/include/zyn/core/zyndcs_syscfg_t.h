// The system configuration record: the description of one detector system
// (interface devices, front-end modules of every kind with their routes,
// acquisition modules, frame types, command aliases, registers), the server
// switches that the command line and the configuration file set, and the
// hardware identity the configuration expects.
//
// Filled by the system configuration loader (zyndcsSRV::LoadSysCfg) or by a
// built-in preset, checked by zyndcsSRV::Check, consumed by the system
// build-up. Only the first `num*` entries of each table are in use; a fresh
// record has every count 0 and so describes no system.
//
// Texts keep the bounds of the configuration file's fields (the kMax*
// constants, the field size less one): whoever stores a label cuts it
// there; a name of a file, device or host beyond it is refused, since cut
// it would name another one. The
// record is large: keep it on the heap (std::unique_ptr) and copy it there.
// Copying copies every route as a route (used hops only, the rest cleared).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "zyn/core/zyndcs_acq_cfg_t.h"
#include "zyn/dfe/zynbRoute.h"

// One interface device (file group DEV).
struct zyndcs_dev_cfg_t {
  static constexpr size_t kMaxName = 127;
  static constexpr size_t kMaxEnv = 31;
  static constexpr size_t kMaxText = 63;  // HOST, SRV, TYPE, SETUP
  static constexpr int kTmoUnset = -2;
  static constexpr const char* kDefaultName = "/dev/zyn0_com";

  std::string name = kDefaultName;  // NAME: device file or the name the interface kind expects
  std::string env;                  // ENV; "NORQL" stores an empty name
  std::string host;                 // HOST
  std::string srv;                  // SRV
  std::string type;                 // TYPE: selects the interface class
  std::string setup;                // SETUP: setup string handed to the interface
  int backplane = 1;                // BACKPLN
  int sideLink = 0;                 // SIDELINK (0/1)
  int master = 0;                   // MASTER: index from 0 (written from 1 in the file)
  int pmc = 0;                      // PMC (0/1)
  int upLinks = 0;                  // up-link chain count; no keyword sets it
  int timeout = kTmoUnset;          // TMO: -2 not configured, else -1 or more
  zynb_route_t cfgRoute;            // CFGROUTE; hop count 0 when not set
};

// What every front-end module entry begins with: the interface device it
// hangs on (from 0) and its route there.
struct zyndcs_mod_cfg_t {
  int devIdx = 0;                 // DEVIDX (written from 1 in the file)
  zynb_route_t route{1};          // ROUTE or BOARDID; default {2}
};

// The texts of a module entry (GROUP, NAME, SPEC hold at most 63 characters).
inline constexpr size_t kZyndcsMaxModText = 63;

// Clock/bias board (CLDC).
struct zyndcs_cldc_cfg_t : zyndcs_mod_cfg_t {
  static constexpr int kMaxClk = 24;
  static constexpr int kMaxDc = 128;
  static constexpr double kMaxMargin = 1.0;
  static constexpr double kMaxCalRange = 0.2;

  int maxClk = 18;       // MAXCLK, 0..24
  int maxDc = 64;        // MAXDC, 0..128
  int autoEna = 0;       // AUTOENA (0/1)
  int autoCtrl = 0;      // AUTOCTRL (0/1)
  int ilck = 0;          // ILCK (0/1)
  int autoCal = 0;       // AUTOCAL (0/1)
  double margin = 0.0;   // MARGIN in volts, at most 1.0
  double calMax = 0.2;   // CALMAX in volts, at most 0.2
  std::string group;     // GROUP
  std::string name;      // NAME
  std::string specName;      // SPEC
};

// Sequencer (SEQ).
struct zyndcs_seq_cfg_t : zyndcs_mod_cfg_t {
  double clock = 1e-8;   // CLOCK: clock period in seconds, above 0
  int softMon = 0;       // SOFTMON (0/1)
  std::string group;     // GROUP
  std::string name;      // NAME
  std::string specName;      // SPEC
};

// ADC board (ADC).
struct zyndcs_adc_cfg_t : zyndcs_mod_cfg_t {
  static constexpr int kMaxPktCnt = 15;

  int num = 4;           // NUM: number of ADCs
  int bitpix = 16;       // BITPIX: bits per pixel, never 0
  int first = 1;         // FIRST: first in chain (0/1)
  int pktCnt = 0;        // PKTCNT: packet routing length 0..15
  std::string group;     // GROUP
  std::string name;      // NAME
  std::string specName;      // SPEC
};

// Preamplifier (PREAMP).
struct zyndcs_preamp_cfg_t : zyndcs_mod_cfg_t {
  static constexpr int kMaxChan = 8;

  int numChan = 4;       // NUMCHAN, 1..8
  std::string group;     // GROUP
  std::string name;      // NAME
  std::string specName;      // SPEC
  double rev = 3.0;      // REV: version, not negative
};

// A module that has only a name and a kind text: shutters, second-generation
// basic modules, AO cameras, DADI cameras, TEC controllers, GEOSNAP modules.
struct zyndcs_named_mod_cfg_t : zyndcs_mod_cfg_t {
  std::string name;      // NAME
  std::string specName;      // SPEC
};

// ZODU camera (ZODU).
struct zyndcs_zodu_cfg_t : zyndcs_mod_cfg_t {
  std::string name;      // NAME
  std::string specName;      // SPEC
  double extRef = 0.0;   // EXTREF: external reference voltage, not negative
};

// Sidecar ASIC module (SCA).
struct zyndcs_sca_cfg_t : zyndcs_mod_cfg_t {
  static constexpr int kMaxId = 15;

  int id = 0;            // ID: ASIC id 0..15
  std::string name;      // NAME
  std::string specName;      // SPEC
};

// A named register of a module (REG): a bit field that SETUP keywords reach
// by the register's full keyword.
struct zyndcs_reg_cfg_t {
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxValue = 255;
  static constexpr int kRead = 1;
  static constexpr int kWrite = 2;

  int devIdx = 0;          // DEVIDX
  zynb_route_t route;      // ROUTE or BOARDID; no hop by default
  int address = 0;         // ADDRESS (hexadecimal in the file)
  int mask = -1;           // MASK (hexadecimal): every bit by default
  int shift = 0;           // lowest set bit of the mask (32 for mask 0)
  int reserved = 0;        // no keyword sets it
  std::string name;        // NAME: a full keyword
  std::string value;       // VALUE
  int access = kRead | kWrite;  // ACCESS: bit 0 read, bit 1 write
};

// One frame type (FRAM).
struct zyndcs_frame_cfg_t {
  static constexpr size_t kMaxText = 31;
  static constexpr int kMaxAcq = 8;

  std::string name;      // NAME
  std::string param;     // PARAM: keyword of the frame type
  // ACQ: up to 8 acquisition module numbers as written, ended by -1.
  std::array<int, kMaxAcq + 1> acq{0, -1};
};

// One command alias: a name and the command it expands to.
struct zyndcs_alias_t {
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxCmd = 127;
  std::string name;  // NAME
  std::string cmd;   // CMD; an alias counts only when this is not empty
};

// One value of the reference identity and whether the file gave it; only
// given values are compared with the hardware.
template <typename T>
struct zyndcs_refval_t {
  T value{};
  int given = 0;
  void Set(const T& v) {
    value = v;
    given = 1;
  }
};

// Reference identity of one board behind an interface device.
struct zyndcs_refboard_t {
  static constexpr size_t kMaxSerNo = 79;
  static constexpr size_t kMaxType = 63;
  static constexpr size_t kMaxRev = 31;

  zyndcs_refval_t<std::string> serno;    // SERNO
  zyndcs_refval_t<std::string> trans;    // TRANS: transition-board serial number
  zyndcs_refval_t<std::string> bckpl;    // BCKPL: backplane serial number
  zyndcs_refval_t<std::string> type;     // TYPE
  zyndcs_refval_t<int> version;          // VERSION
  zyndcs_refval_t<std::string> rev;      // REV
};

// Reference identity of one interface device.
struct zyndcs_refdev_t {
  static constexpr int kMaxBoards = 24;
  static constexpr size_t kMaxSerNo = 79;
  static constexpr size_t kMaxRev = 31;

  zyndcs_refval_t<int> boards;           // BOARDS
  zyndcs_refval_t<std::string> serno;    // SERNO
  zyndcs_refval_t<std::string> rev;      // REV
  std::array<zyndcs_refboard_t, kMaxBoards> board{};
};

// The hardware identity the configuration expects. A fresh record gives no
// value (every text empty, every count 0, every flag cleared).
struct zyndcs_refsys_t {
  static constexpr int kMaxDev = 16;

  zyndcs_refval_t<int> numDev;           // NUMDEV
  std::array<zyndcs_refdev_t, kMaxDev> dev{};
};

// Built-in presets selected by name instead of a configuration file.
enum : int {
  ZYNDCS_PRESET_FILE = 0,     // the name is a file name
  ZYNDCS_PRESET_DEFAULT = 1,  // "none", "default" (and no name at all)
  ZYNDCS_PRESET_OPT = 2,      // "opt"
  ZYNDCS_PRESET_ASIC = 3,     // "asic"
  ZYNDCS_PRESET_AO = 4,       // "ao"
  ZYNDCS_PRESET_ZODU = 5,     // "zodu"
};

struct zyndcs_syscfg_t {
  // ---- table sizes ----
  static constexpr int kMaxDev = 16;
  static constexpr int kMaxCldc = 24;
  static constexpr int kMaxSeq = 64;
  static constexpr int kMaxAdc = 24;
  static constexpr int kMaxShut = 24;
  static constexpr int kMaxPreamp = 24;
  static constexpr int kMaxZynii = 64;
  static constexpr int kMaxAo = 4;
  static constexpr int kMaxDadi = 4;
  static constexpr int kMaxZodu = 4;
  static constexpr int kMaxTec = 4;
  static constexpr int kMaxGeosnap = 4;
  static constexpr int kMaxSca = 4;
  static constexpr int kMaxReg = 16;
  static constexpr int kMaxAcq = 8;
  static constexpr int kMaxFrame = 256;
  static constexpr int kMaxAlias = 32;
  static constexpr size_t kMaxFileName = 255;  // DETCFG, DSUP, MACRO, the file loaded last

  // ---- 1. interface devices ----
  std::array<zyndcs_dev_cfg_t, kMaxDev> dev{};

  // ---- 2. module tables ----
  std::array<zyndcs_cldc_cfg_t, kMaxCldc> cldc{};
  std::array<zyndcs_seq_cfg_t, kMaxSeq> seq{};
  std::array<zyndcs_adc_cfg_t, kMaxAdc> adc{};
  std::array<zyndcs_named_mod_cfg_t, kMaxShut> shut{};
  std::array<zyndcs_preamp_cfg_t, kMaxPreamp> preamp{};
  std::array<zyndcs_named_mod_cfg_t, kMaxZynii> zynii{};
  std::array<zyndcs_named_mod_cfg_t, kMaxAo> ao{};
  std::array<zyndcs_named_mod_cfg_t, kMaxDadi> dadi{};
  std::array<zyndcs_zodu_cfg_t, kMaxZodu> zodu{};
  std::array<zyndcs_named_mod_cfg_t, kMaxTec> tec{};
  std::array<zyndcs_named_mod_cfg_t, kMaxGeosnap> geosnap{};
  std::array<zyndcs_sca_cfg_t, kMaxSca> sca{};
  std::array<zyndcs_reg_cfg_t, kMaxReg> reg{};

  // ---- 3. acquisition modules ----
  std::array<zyndcs_acq_cfg_t, kMaxAcq> acq{};

  // ---- 4. frame types (DefaultFrames_ of the server fills the defaults) ----
  std::array<zyndcs_frame_cfg_t, kMaxFrame> frame{};

  // ---- 5. counts: the entries in use; every load recomputes them ----
  int numDev = 0;
  int numCldc = 0;
  int numSeq = 0;
  int numAdc = 0;
  int numShut = 0;
  int numPreamp = 0;
  int numZynii = 0;
  int numAo = 0;
  int numDadi = 0;
  int numZodu = 0;
  int numTec = 0;
  int numGeosnap = 0;
  int numSca = 0;
  int numAcq = 0;
  int numReserved = 0;  // nothing sets it

  // ---- 6. switches and names ----
  int opMode = 0;           // OPMODE: 0 normal, 1 hw-sim, 2 lcu-sim / ws-sim (-sim)
  int numBlock = 16;        // FRAM.NUMBLOCK: FITS header blocks
  int extHdr = 1;           // FRAM.EXTHDR (0/1)
  int format = 1;           // FRAM.FORMAT: file format code 1..7
  int naming = 1;           // FRAM.NAMING: naming scheme code 1..5
  int multFile = 1;         // FRAM.MULTFILE: 1 when the keyword is F (the inverse)
  int autoOnline = 0;       // AUTONLIN (-enable, -online)
  int autoStart = 0;        // AUTOSTRT (-start)
  std::string detCfg;       // DETCFG: detector configuration file name
  std::string fileName;     // the system configuration file loaded last
  std::string defaultSetup; // DSUP
  int polling = 0;          // POLL (-poll)
  int pollInterval = 1000;  // POLLINT in ms (-pi)
  int procMon = 1;          // PROCMON (-pm): 0 switches the watchdog off
  int largeFile = 0;        // FRAM.LRGFILE (0/1)
  int led = 1;              // LED (0/1)
  int rtdDb = 0;            // RTD.DB: create the real-time-display table (0/1)

  // ---- 7. command aliases ----
  std::array<zyndcs_alias_t, kMaxAlias> alias{};

  // ---- 8./9. reference identity: working copy and as the file gave it ----
  zyndcs_refsys_t ref;
  zyndcs_refsys_t refFile;

  // ---- 10. macro file run while going online ----
  std::string macro;        // MACRO

  // ---- 11. decimals of DIT values; no keyword sets it ----
  int ditDecimals = 0;

  // Every default: one device name, modules with route {2}, acquisition
  // modules on this host with the DMA device, the switches, both reference
  // records cleared; frame names empty; every count 0.
  zyndcs_syscfg_t() = default;
  zyndcs_syscfg_t(const zyndcs_syscfg_t&) = default;
  zyndcs_syscfg_t& operator=(const zyndcs_syscfg_t&) = default;

  // The built-in preset a configuration name selects (compared in lower
  // case): ZYNDCS_PRESET_DEFAULT for an empty name, "none" and "default",
  // ZYNDCS_PRESET_OPT, _ASIC, _AO, _ZODU for "opt", "asic", "ao", "zodu",
  // and ZYNDCS_PRESET_FILE for any other name (a file to load).
  static int PresetCode(std::string_view name);

  // Applies a built-in preset: sets the counts of the preset's table (the
  // ZYNII count and the rest of the record stay as they are), so that the
  // entries in use keep their defaults. 0, or -1 for a code outside 1..5
  // (nothing changes then).
  int Preset(int code);
};
