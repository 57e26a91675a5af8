// The detector configuration file loader behind zyndcsSRV::LoadDetCfg,
// shared by its two sources: zyndcsSrvDetCfgLoad.cpp (the passes, value
// readers, detector, hardware-reference, chip, read-mode, sequencer,
// acquisition and clock/bias keywords) and zyndcsSrvDetCfgLoadMods.cpp (the
// converter, basic-module, DADI and AO keywords).
//
// Messages: "<file>: <reason> - line <n>" with the file as loaded and the
// line from 1, kept in pieces so that a long path gives way before the
// reason and the line; the first bad line stops the load.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zynb/zynbPARAM.h"

class zyndcsDetCfgLoader {
 public:
  // Module indexes are checked against `system`, whose record takes the
  // file's board records; `server` takes the texts.
  zyndcsDetCfgLoader(zyndcsSRV& server, const zyndcsSRV::DetSystem& system, zyndcs_detcfg_t& cfg, std::string file)
      : srv_(server), sys_(system), cfg_(cfg), file_(std::move(file)) {}

  // Loads the file into the record. 0, or -1 with the text in the server's
  // ErrMsg().
  int Run();

 private:
  // One keyword of the file (without "DET."), cut into up to three words
  // with the index of each (0 where none is written).
  struct key_t {
    const zynbPARAM* param = nullptr;
    std::vector<std::string> words;
    std::vector<int> indexes;

    const std::string& Word(size_t k) const;  // empty beyond the last word
    int Index(size_t k) const;                // 0 beyond the last word
    // Word k is `word` written without an index.
    bool Is(size_t k, const char* word) const { return Word(k) == word && Index(k) == 0; }
    size_t Size() const { return words.size(); }
  };

  // ---- messages ----
  int Fail(const char* reason);                             // "<file>: <reason> - line <n>"
  int Fail(const char* reason, const std::string& detail);  // ... " - <detail>"
  int InvalidValue();                                       // "<file>: invalid value for DET.<name> - line <n>"
  int ParseError() { return Fail("parse error"); }

  // ---- values of the current keyword ----
  // The value prepared for use: a revision-control stamp "$Revision: 1.5 $"
  // becomes "Revision 1.5"; any other value has its environment references
  // replaced ("$RTAPENV" that is not set becomes "NORQL").
  int Value(std::string& out);
  int Text(std::string& out, size_t max);
  // A name (`what`: "file name", "process command"): refused above `max`
  // characters ("<what> is too long"), never cut, as a cut name would name
  // another file or program.
  int Name(std::string& out, size_t max, const char* what);
  int FileName(std::string& out, size_t max) { return Name(out, max, "file name"); }
  int Bool(int& out);                           // exactly "T" or "F"
  int Int(int& out);                            // parse error when it does not read
  int Double(double& out);
  int IntIn(int& out, int min, int max);        // invalid value outside min..max
  int IntMin(int& out, int min);
  int DoubleMin(double& out, double min);
  int Rounded(double& out, int perUnit);        // nearest multiple of 1/perUnit
  int BoolOrBit(int& out);                      // "T", "F", 0 or 1, else invalid value

  // ---- indexes ----
  // 0-based entry of the module the first word names (index 0 or none:
  // the first); -1 with "<file>: <reason> - line <n>" beyond `count`.
  int Module(int count, const char* reason, int& entry);
  // 0-based entry of a sub-index (0 or none: the first); -1 with the
  // message when the index is above `max`.
  int Sub(int index, int max, const char* reason, int& entry);

  // ---- keyword groups (each for the current keyword) ----
  int Split(const zynbPARAM& param, key_t& key);
  int Pass1(const zynbPARAM_LIST& list);
  int Pass2();
  int Detector(const std::string& name, int& taken);
  int Dev();
  int Chip(zyndcs_chip_t& chip);
  int ChipEntry(int& entry);  // chip entry of a CHIP keyword; marks the file as chip-indexed
  int RegisterReadMode();
  int ReadModeKey();
  int ReadDefault();
  int Seq();
  int Acq();
  int Cldc();
  int Adc();
  int Zynii();
  int Dadi();
  int Ao();
  int AoQuad(zyndcs_detao_t& ao);
  int AoReadoutMap(zyndcs_detao_t& ao, const std::string& word, int index, int& taken);
  int AoRev(int& out);
  int InitFile(std::array<std::string, zyndcs_detcfg_t::kMaxInitFile>& files, size_t word);
  void Finish();

  zyndcsSRV& srv_;
  const zyndcsSRV::DetSystem& sys_;
  zyndcs_detcfg_t& cfg_;
  std::string file_;
  std::vector<key_t> keys_;
  const key_t* key_ = nullptr;  // the keyword being applied
  // The chip table the file builds; copied into the record at the end.
  std::array<zyndcs_chip_t, zyndcs_detcfg_t::kMaxChip> chips_{};
  std::array<bool, zyndcs_detcfg_t::kMaxChip> defined_{};
};
