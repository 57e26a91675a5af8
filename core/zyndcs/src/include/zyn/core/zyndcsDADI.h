// The DADI camera: the acquisition manager ("AQ-manager") of the camera,
// its 12 channel enables, its row-group geometry and a gain map of 2-bit
// gain codes (206 rows of 24), plus the instruction files that initialise
// the camera (Enable) and shut it down (Disable).
//
// Revisions: the server stamps kind code 16; a camera configured under the
// name "DADI0" gets bit 0x100000 as well, the revision-0 camera, which
// writes its channel word, puts its row-group word at 0x3007 instead of
// 0xA001, sends only map rows 0..19 to the register pairs at 0x9C00 and
// 0x9C20, and places a gain-map file into rows 0..19 only.
//
// Offline: keywords store and skip every register write (nothing fails for
// want of a link); Enable sends everything. A gain map set by keyword is
// read again from its file by every Enable.
//
// Results: Success() (0) or the result of BailOut with the text in
// ErrMsg(). A failed register write leaves the rest of that step unwritten;
// the stored settings keep their new values. A gain-map file or text that
// fails to load leaves the map as it was.
//
// Sequencer hooks, called by the server around the start and stop of the
// camera's sequencer (the first sequencer on the same board index):
//
//   AtStart(); <sequencers start>; AutoStart();
//   AtStop();  <sequencers stop>;  AfterStop();
//
// Log lines: "zyndcsDADI%d: ..." with the instance number plus one, to the
// verbose output and the log as the levels allow.
//
// Ownership: the sequencer is only pointed to (the controller owns it). The
// object owns its gain map.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsPEER.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbJudgedFile.h"

class zyndcsSEQ0;

class zyndcsDADI : public zynbMOD, public zyndcsPEER {
 public:
  static constexpr int kKind = 16;
  static constexpr int kRev0 = 0x100000;
  static constexpr int kRows = 206;
  static constexpr int kCols = 24;
  static constexpr int kChannels = 12;
  static constexpr int kMaxFiles = 8;
  // Values a gain-map text gives at most.
  static constexpr int kMaxValues = kRows * kCols;
  // A gain-map file larger than this is refused as too large; a map of
  // 4944 values needs a few tens of kilobytes.
  static constexpr long long kMaxGainFile = 16LL << 20;

  static constexpr int kRegReset = 0x3003;
  static constexpr int kRegRowGroupRev0 = 0x3007;
  static constexpr int kRegRowGroup = 0xA001;
  static constexpr int kRegChannels = 0x9B00;
  static constexpr int kRegGainLow = 0x9C00;   // rows 9..0 as pairs from 0x9C00 to 0x9C13
  static constexpr int kRegGainHigh = 0x9C20;  // rows 10..19 as pairs from 0x9C20 to 0x9C33
  static constexpr int kRegGainBlock = 0xA100;
  static constexpr int kGainBlockWords = 2 * kRows;  // 412
  static constexpr int kResetWord = 0xFFFF;

  explicit zyndcsDADI(const zynb_route_t& route);
  zyndcsDADI(zynbIFC* ifc, const zynb_route_t& route);
  // Logs "zyndcsDADI%d: terminating" and "zyndcsDADI%d: down".
  ~zyndcsDADI() override;
  zyndcsDADI(const zyndcsDADI&) = delete;
  zyndcsDADI& operator=(const zyndcsDADI&) = delete;

  // The kind code (16, plus kRev0 for the revision-0 camera).
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }
  bool Rev0() const { return (modKind_ & kRev0) != 0; }

  // ---- life cycle ----

  // Nothing happens after the register lines of an instruction file.
  void WrAddrCB(int addr, const int* data, int count) override;
  // Board identification, sequencer post-stop wait 50 ms, camera reset,
  // init files 1..8, channels, row groups, the gain-map file (when named)
  // and the gain setup; the first failure ends it. The argument is unused.
  int Enable(int on) override;
  // Connected: runs the reset files 1..8 (the first failure ends it).
  int Disable() override;
  // The init files (kEnable) and, while connected, the reset files
  // (kDisable) that Enable and Disable run.
  std::vector<zynbInstrFile> InstrFiles(InstrWhen when) const override;
  // Logs "zyndcsDADI%d: soft-reset" only.
  int Reset() override;
  int Selftest() { return Success(); }

  // ---- sequencer hooks (nothing while not connected) ----

  // Resets the AQ-manager: 0xFFFF to 0x3003, then 10 ms.
  int AtStart();
  // Log lines only.
  int AtStop();
  int AfterStop();
  int AutoStart();

  // ---- register steps (nothing while not connected) ----

  int ResetCamera_();
  // The channel word: bit k for channel k+1 (1..6), bit 8+k for channel
  // 7+k; written to 0x9B00 on revision 0 only, logged on every revision.
  int ChanSetup_();
  // (top & 0xFF) | ((bottom << 8) & 0xFFFF) | (groups << 16) to 0x3007
  // (revision 0) or 0xA001.
  int RowGroupSetup_();
  // GainSetup_rev0_ on revision 0; otherwise the 412-word block in 21
  // writes at 0xA100 (see GainBlock).
  int GainSetup_();
  int GainSetup_rev0_();

  // ---- gain map ----

  // Reads a gain-map file: "invalid gain-map file name", "invalid gain-map
  // file (empty file)", "invalid gain-map file (too large file)", the
  // file's access or read error, or a text error below. The size looked at
  // and the text read come through one descriptor (zynbOpenRegularFile).
  int LdGain_(const char* path);
  // Parses a gain-map text: values separated by commas and line ends, "#"
  // comments to the end of the line, at most 4944 values; a field that
  // holds anything but one decimal integer (blanks around allowed) fails
  // with "invalid gain-map value <%s> - line %d". The values are placed by
  // their count (revision 0: rows 0..19; 480, 528, 624 or 4800 values: the
  // 200 middle rows in blocks of ten, with or without border rows; any
  // other count: the whole map in order).
  int LdGain_(const char* text, unsigned long length);
  // Every gain code 0.
  void DefaultGain_();
  int Gain(int row, int col) const;
  // Word A (columns 0..15) and word B (columns 16..23) of one map row: the
  // low two bits of column c at bits 2c and 2c+1.
  int GainWordA(int row) const;
  int GainWordB(int row) const;
  // The block GainSetup_ writes: for j = 0..102, words 4j and 4j+1 are A
  // and B of row 103+j, words 4j+2 and 4j+3 A and B of row 102-j.
  std::vector<int> GainBlock() const;

  // ---- keywords ----

  // DET.DADI keywords; `key` without indexes, `idx` the index after the
  // keyword's own component (at least one slot). `found` is set to 1, and
  // to 0 for a keyword of another family ("invalid keyword" without
  // `found`).
  int SetupKey(const char* key, const int* idx, const char* value, int* found);
  int StatusKey(const char* key, const int* idx, std::string& out, int* found);

  // ---- settings ----

  zyndcsSEQ0* Seq() const { return seq_; }
  void PeerSEQ(zyndcsSEQ0* seq) override { seq_ = seq; }
  const std::string& InitFile(int i) const;  // 1..8
  const std::string& RstFile(int i) const;   // 1..8
  // Stores entry i (1..8) as the keyword does: "none" clears, the name is
  // resolved; "index out of range [1, 8]", "file name too long".
  int InitFile(int i, const char* name);
  int AutoStartFlag() const { return autoStart_; }
  const std::string& GainMapFile() const { return gainMapFile_; }
  int RowGroupTop() const { return rowGroupTop_; }
  int RowGroupBottom() const { return rowGroupBottom_; }
  int RowGroups() const { return rowGroups_; }
  void RowGroups(int top, int bottom, int groups);
  int Chan(int i) const;  // 1..12; 0 outside
  // Channel i (1..12) on (1) or off (0); "channel index out of range [1, 12]".
  int Chan(int i, int on);
  // Names the gain-map file that Enable loads, without loading it now;
  // "none" clears. The resolver's text or "file name too long". A name
  // judged on this thread (zynbJudgedStoredOf) is judged again at each
  // reload, as one the keyword stored.
  int GainMapName(const char* name);

 private:
  struct Files;
  void Init_();
  int N_() const { return Instance() + 1; }
  int Fail_(int line);
  int ChanWord_() const;
  int RowGroupWord_() const;
  // Places `values` (n of them read, zeros after) into the map by count.
  void Place_(const std::vector<int>& values, int n);
  void SetRow_(int row, const int* values);

  zyndcsSEQ0* seq_ = nullptr;
  std::unique_ptr<Files> files_;
  int autoStart_ = 0;
  std::string gainMapFile_;
  // The judgement of gainMapFile_ when a client without login named it:
  // Enable reloads the map only when the file read passes it again.
  zynbJudgedStored gainMapJudged_;
  int rowGroupTop_ = 0;
  int rowGroupBottom_ = 0;
  int rowGroups_ = 100;
  std::array<int, kChannels> chan_{};
  std::vector<int> gainMap_;  // kRows x kCols, row-major
  int modKind_ = kKind;
};
