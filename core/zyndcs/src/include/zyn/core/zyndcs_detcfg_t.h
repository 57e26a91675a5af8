// The detector configuration record: what the system reads out, as opposed
// to the electronics (zyndcs_syscfg_t). Its chips (mosaic geometry, pixel
// size, gains, outputs, which acquisition module reads which chip), its read
// modes (named sets of sequencer program files, acquisition-process texts and
// a default setup file), the default detector window and the per-process
// windows, and the detector-specific settings of the modules (sequencer clock
// files and timing flags, clock/bias voltage files, converter settings,
// initialisation files of the basic modules, DADI cameras and AO heads).
//
// A plain record copied by value. The server keeps one on the heap, its
// current detector configuration (zyndcsSRV::DetCfgRec()); the loader
// (zyndcsSRV::LoadDetCfg) reads a file into a working copy.
//
// Texts are std::string; the number after a text field is the longest text
// the loader stores there (longer values are cut), as the file format and
// the status keywords show it. Table sizes are the limits of the file format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Detector-specific settings of one sequencer (DET.SEQi.*).
struct zyndcs_detseq_t {
  std::string clkFile;  // CLKFILE (255): clock-pattern file, empty = none
  int timeFac = 1;      // TIMEFAC, 1..65535
  int timeAdd = 0;      // TIMEADD, -65535..65535
  int cont = 0;         // CONT (0/1): continuous mode
  int runCtrl = 1;      // RUNCTRL (0/1)
  int cvtExt = 1;       // CVTEXT (0/1): convert external
  int syncExt = 1;      // SYNCEXT (0/1)
  int autoStop = 1;     // AUTOSTOP (0/1)
};

// Detector-specific settings of one clock/bias board (DET.CLDCi.*).
struct zyndcs_detcldc_t {
  std::string initFile;  // INITFILE (255)
  std::string file;      // FILE (255): voltage configuration file
  double preamp = 0.0;   // PREAMP: preamplifier offset, rounded to 0.001
  double diode = 0.0;    // DIODE: diode bias, rounded to 0.001
  int ilck = 0;          // ILCK (0/1): interlock
};

// Detector-specific settings of one video-converter module (DET.ADCi.*).
struct zyndcs_detadc_t {
  static constexpr int kMaxDelay = 1024;
  static constexpr int kMaxPktSize = 255;
  static constexpr int kMaxPktCnt = 15;

  int delay = 0;                     // DELAY, 0..1024
  double offset = 0.0;               // OFFSET, rounded to 0.001
  int enable = -1;                   // ENABLE: converters enabled, -1 = not set
  int simMode = 0;                   // SIMMODE, 0 or more
  int opMode = 0;                    // OPMODE, 0 or more
  int pktSize = 0;                   // PKTSIZE, 0 or more (the check bounds it by 255)
  int pktCnt = 0;                    // PKTCNT, 0..15
  std::array<int, 2> convert{1, 0};  // CONVERT1, CONVERT2 (0/1)
  int clamp = 0;                     // CLAMP (0/1)
  int filter = 0;                    // FILTER (0/1)
};

// Detector-specific settings of one second-generation basic module
// (DET.ZYNIIi.*).
struct zyndcs_detzynii_t {
  static constexpr int kMaxInitFile = 8;
  std::array<std::string, kMaxInitFile> initFile{};  // INITFILEj (255), j 1..8
};

// Detector-specific settings of one DADI camera (DET.LISAi.*).
struct zyndcs_detdadi_t {
  static constexpr int kMaxInitFile = 8;
  static constexpr int kMaxChan = 12;
  std::array<std::string, kMaxInitFile> initFile{};  // INITFILEj (255), j 1..8
  std::string gainMap;                               // GAINMAP (255)
  int rgTop = 0;                                     // RGTOP: top row group
  int rgBot = 0;                                     // RGBOT: bottom row group
  int numRg = 100;                                   // NUMRG: number of row groups
  std::array<int, kMaxChan> chan{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // CHANj (0/1), j 1..12
};

// Values of the AO camera head's read-out map objects. The device classes
// hold the behaviour; the detector configuration only carries their values.
struct zyndcs_ao_region_t {  // a region of the read-out map
  int pol = 1;               // RCPPOLj: polarity, bit 0 only
  int endY = 0;              // RCPENDYj: end row
  int strX = 0;              // RCPSTRXj: start column
  int endX = 0;              // RCPENDXj: end column
  int tc = 9;                // RCPTCj
};
struct zyndcs_ao_mask_t {    // a row mask of the read-out map
  int pol = 1;               // MASKPOLj: polarity, bit 0 only
  int strY = 0;              // MASKSTRYj: start row
  int endY = 0;              // MASKENDYj: end row
};
struct zyndcs_ao_pat_t {     // the column pattern of the read-out map
  int pol = 1;               // PATPOL: polarity, bit 0 only
  int strX = 0;              // PATSTRX: start column
  int endX = 0;              // PATENDX: end column
};
// The read-out map as a whole; its values are the regions, masks and the
// pattern that the AO record holds next to it.
struct zyndcs_ao_rmp_t {};

// High-voltage calibration of one AO quadrant (DET.AOi.QUADj.*).
struct zyndcs_ao_quad_t {
  std::array<double, 3> hvCal{0.0, 0.0, 0.0};     // HVCALk, k 1..3
  std::array<double, 3> hvSty{1.0, 0.1, 0.0003};  // HVSTYk
  std::array<double, 3> hvPrc{1.0, 5.0, 5.0};     // HVPRCk
  double eqOffset = 20.0;                         // EQOFFSET, above 0
  double eqSlope = 3.0;                           // EQSLOPE, above 0
};

// One AFE channel of an AO camera head (AFEGAINj, AFECLAMPj, AFEINj).
struct zyndcs_ao_afe_t {
  double gain = 0.0;  // rounded to 0.01
  int clamp = 512;
  int input = 0;
};

// Detector-specific settings of one AO camera head (DET.AOi.*).
struct zyndcs_detao_t {
  static constexpr int kMaxInitFile = 8;
  static constexpr int kMaxDelay = 42;
  static constexpr int kMaxLevel = 4;
  static constexpr int kMaxEdge = 8;
  static constexpr int kMaxQuad = 4;
  static constexpr int kMaxAfe = 8;
  static constexpr int kMaxRegion = 7;     // regions 0..6 (index 0 or none: region 0)
  static constexpr int kMaxMask = 3;
  static constexpr int kMaxShpWidth = 63;

  std::array<std::string, kMaxInitFile> initFile{};  // INITFILEj (255)
  std::array<int, kMaxDelay> delay{};                // DELAYj, j 1..42
  std::array<double, kMaxLevel> sphLvl{};            // SPHLVLj, rounded to 0.01
  std::array<double, kMaxLevel> iphLvl{};            // IPHLVLj, rounded to 0.01
  int nx = 240;                                      // NX: frame width
  int ny = 240;                                      // NY: frame height
  int master = 0;                                    // MASTER (0/1)
  int rev = 1;                                       // REV: board revision
  std::array<double, kMaxEdge> reDelay{};            // REDELAYj: rising edge, rounded to 0.1
  std::array<double, kMaxEdge> feDelay{};            // FEDELAYj: falling edge, rounded to 0.1
  std::array<zyndcs_ao_quad_t, kMaxQuad> quad{};     // QUADj.*
  int afeDelay = 1;                                  // AFEDELAY, 0..15
  int afeClampL = 1;                                 // AFECLMPL (0/1)
  int afeClampR = 1;                                 // AFECLMPR (0/1)
  std::array<zyndcs_ao_afe_t, kMaxAfe> afe{};        // AFE channels 1..8
  zyndcs_ao_rmp_t rmp{};                             // the read-out map
  std::array<zyndcs_ao_region_t, kMaxRegion> region{{{1, 8191, 0, 65535, 9}, {}, {}, {}, {}, {}, {}}};
  std::array<zyndcs_ao_mask_t, kMaxMask> mask{};     // MASK*j, j 1..3
  zyndcs_ao_pat_t pat{};                             // PAT*
  std::array<int, kMaxQuad> hvDcNum{0, 2, 4, 6};     // QUADj.HVDCNUM - 1: bias DC channel
  int shpWidth = 9;                                  // SHPWIDTH, 0..63
};

// One chip of the detector mosaic (DET.CHIPi.*). In a file the index-free
// chip keywords and those of chip 1 are the defaults of all chips (the chip
// template).
struct zyndcs_chip_t {
  static constexpr int kMaxOut = 64;
  static constexpr size_t kMaxText = 31;  // TYPE, NAME, ID
  static constexpr size_t kMaxDate = 15;  // DATE

  int x = 1;                          // X: position in the mosaic, from 1
  int y = 1;                          // Y
  int nx = 256;                       // NX: pixels along x
  int ny = 256;                       // NY: pixels along y
  int adjust = 0;                     // ADJUST: 0 free, 1 center
  int adjustX = 1;                    // ADJUSTX, 1 or more
  int adjustY = 1;                    // ADJUSTY, 1 or more
  int index = 0;                      // INDEX: the number in "CHIP%d" (a chip the file does not name: its number)
  int rotAngle = 0;                   // ROTANGLE: degrees
  int live = 1;                       // LIVE (0/1)
  int outputs = 4;                    // OUTPUTS: at most 64
  int pixChann = 0;                   // PIXCHANN: pixels per channel
  int acqIdx = 0;                     // ACQIDX: 0 automatic, n acquisition module n
  double pxSpace = 1e-6;              // PXSPACE: pixel spacing in m
  double gain = 1.0;                  // GAIN
  std::array<double, kMaxOut> outGain{};  // OUTj.GAIN, j 1..64
  double ron = 0.0;                   // RON: read-out noise
  double pszx = 1.0;                  // PSZX: pixel size in micrometres
  double pszy = 1.0;                  // PSZY
  double xgap = 0.0;                  // XGAP: pixels
  double ygap = 0.0;                  // YGAP: pixels
  double rgap = 0.0;                  // RGAP: degrees
  std::string type = "CHIP-TYPE";     // TYPE (31)
  std::string name = "CHIP-NAME";     // NAME (31)
  std::string id = "CHIP-ID";         // ID (31)
  std::string date = "YYYY-MM-DD";    // DATE (15)

  // Bytes of one frame of this chip at 4 bytes per pixel, in 64 bits (a
  // large chip overflows int); negative sizes count as 0.
  int64_t FrameBytes() const {
    const int64_t w = nx > 0 ? nx : 0;
    const int64_t h = ny > 0 ? ny : 0;
    return w * h * 4;
  }
};

// One read mode (DET.READid.*).
struct zyndcs_readmode_t {
  static constexpr int kMaxSeq = 64;
  static constexpr int kMaxAcq = 8;
  static constexpr size_t kMaxName = 63;   // NAME, blanks stored as "_"
  static constexpr size_t kMaxText = 255;  // DESC, DSUP, SEQj, ACQj

  int id = -1;                               // id, 1 or more; -1 = free entry
  std::string name;                          // NAME (63)
  std::string desc;                          // DESC (255)
  std::array<std::string, kMaxSeq> seqFile{};  // SEQj (255): program file of sequencer j
  std::array<std::string, kMaxAcq> acqText{};  // ACQj (255): acquisition-process text of module j
  std::string dsup;                          // DSUP (255): read-mode default setup file
};

// A window: start from 1, size 0 = the full frame.
struct zyndcs_detwin_t {
  int strx = 1;  // STRX
  int stry = 1;  // STRY
  int nx = 0;    // NX
  int ny = 0;    // NY
};

// The window of one acquisition module (DET.ACQi.WIN.*) with a given-flag
// per value: only values the file gave replace the module's own.
struct zyndcs_acqwin_t {
  zyndcs_detwin_t win{};
  int strxGiven = 0;
  int stryGiven = 0;
  int nxGiven = 0;
  int nyGiven = 0;
};

struct zyndcs_detcfg_t {
  // ---- limits of the record ----
  static constexpr int kMaxSeq = 64;
  static constexpr int kMaxCldc = 24;
  static constexpr int kMaxAdc = 24;
  static constexpr int kMaxZynii = 64;
  static constexpr int kMaxDadi = 4;
  static constexpr int kMaxAo = 4;
  static constexpr int kMaxChip = 32;
  static constexpr int kMaxOut = zyndcs_chip_t::kMaxOut;
  static constexpr int kMaxReadMode = 32;
  static constexpr int kMaxAcq = 8;
  static constexpr int kMaxInitFile = 8;
  static constexpr int kMaxSplit = 32;        // SPLITX, SPLITY
  static constexpr size_t kMaxText = 31;      // NAME, ID
  static constexpr size_t kMaxFileName = 255; // DSUP, the file loaded

  // ---- 1.-6. module settings ----
  std::array<zyndcs_detseq_t, kMaxSeq> seq{};
  std::array<zyndcs_detcldc_t, kMaxCldc> cldc{};
  std::array<zyndcs_detadc_t, kMaxAdc> adc{};
  std::array<zyndcs_detzynii_t, kMaxZynii> zynii{};
  std::array<zyndcs_detdadi_t, kMaxDadi> dadi{};
  std::array<zyndcs_detao_t, kMaxAo> ao{};

  // ---- 7. chips ----
  std::array<zyndcs_chip_t, kMaxChip> chip{};

  // ---- 8. detector ----
  int numChip = 1;                     // CHIPS, 0..32
  int chipsIndexed = 0;                // 1 when the file gave a chip keyword with index 1 or more
  std::string name = "DET-NAME";       // NAME (31)
  std::string id = "DET-ID";           // ID (31)
  int outputs = 4;                     // OUTPUTS: total number of outputs, 0 or more
  std::array<int, kMaxAcq> splitX{};   // ACQi.SPLITX, 0..32: parts of module i's frame
  std::array<int, kMaxAcq> splitY{};   // ACQi.SPLITY

  // ---- 9. read modes: entries 0..numReadMode-1 in file order ----
  std::array<zyndcs_readmode_t, kMaxReadMode> readMode{};

  // ---- 10. read-mode count, windows, files ----
  int numReadMode = 0;
  int defReadMode = 0;                 // READ.DEFAULT: id of the default read mode
  std::string fileName;                // the file the record was loaded from (255)
  std::string dsup;                    // DSUP (255): detector default setup file
  zyndcs_detwin_t win{};               // WIN.*: default window
  std::array<zyndcs_acqwin_t, kMaxAcq> acqWin{};  // ACQi.WIN.*

  // Every default of the record.
  zyndcs_detcfg_t();
  zyndcs_detcfg_t(const zyndcs_detcfg_t&);
  zyndcs_detcfg_t& operator=(const zyndcs_detcfg_t&);

  // Resets what a new file always starts from: the read-mode list and the
  // default read mode, the chips-indexed flag, the detector default setup
  // file, the default window (1, 1, 0, 0) and the acquisition windows
  // (1, 1, 0, 0, nothing given). The module settings and chips stay.
  void ResetFileSettings();
};
