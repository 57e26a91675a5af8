// The readout-mode configuration of detectors that take a serial bit stream
// before a readout (SELEX): a scratch object that takes SELEX values as
// "SLX.*" keywords (Key), turns them into bit packets (Configure) and hands
// them over as shift sets. Made for one configuration and dropped.
//
// Packets, in this order, each into the next shift set: header (mode),
// mode control, D side, R side. Every packet starts with a byte whose low
// nibble is the readout mode and whose high nibble announces the register
// of the next packet (kAnnounce*). A side packet is that byte, the 256
// bits of the row map (row r at packet bit 7 + r) and the column bits:
// columns 2..9 (272 bits) with kMcrNoRefPix set, else columns 1..10 (274).
//
// Maps: row r (from 1) is bit (r-1) % 8 of byte (r-1) / 8; column c (from
// 1) is bit c-1 of the column map.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zyn/core/zyndcs_seqp_t.h"

class zyndcsSLX {
 public:
  static constexpr int kRows = 256;
  static constexpr int kRowBytes = kRows / 8;
  static constexpr int kColumns = 10;
  static constexpr uint16_t kAllColumns = 1023;
  // Mode-control register bits. kMcrNoRefPix set means "no reference
  // pixels": the first and last column groups are left out.
  static constexpr uint8_t kMcrFixed = 0x03;  // always set
  static constexpr uint8_t kMcrExtRst = 0x04;
  static constexpr uint8_t kMcrNoRefPix = 0x08;
  static constexpr uint8_t kMcrCbRefEna = 0x10;
  static constexpr uint8_t kMcrCbEna = 0x20;
  static constexpr uint8_t kMcrLspEna = 0x40;
  static constexpr uint8_t kMcrNoClamp = 0x80;
  // Register announcements (high nibble of a packet's first byte).
  static constexpr int kAnnounceNone = 0x0;
  static constexpr int kAnnounceMcr = 0x1;
  static constexpr int kAnnounceD = 0x2;
  static constexpr int kAnnounceR = 0x4;

  using RowMap = std::array<uint8_t, kRowBytes>;

  zyndcsSLX();
  virtual ~zyndcsSLX() = default;
  zyndcsSLX(const zyndcsSLX&) = default;
  zyndcsSLX& operator=(const zyndcsSLX&) = default;

  // Applies one "SLX.*" keyword ("_", "," and "|" in the value read as
  // blanks). 0 on success (also for a keyword it does not know), -1 with
  // the text in `error`: "invalid keyword <%s> - %s", "invalid keyword
  // value <%s>", "column index out of range [1,10]".
  int Key(const std::string& key, const std::string& value);
  // Builds the shift sets of the given parts and clears their given flags.
  void Configure();
  // Sets n rows of the D / R row map from row index `first` (from 0,
  // clamped to 0..255; the range ends at row 256).
  void WDRROW(int first, int n);
  void WRRROW(int first, int n);
  // Clears the D / R column and row maps and marks that side given.
  void WDRCLR();
  void WRRCLR();
  // The mode-control flags by keyword ending ("EXTRST" for SLX.EXTRST and
  // DET.SEQ.SLX.EXTRST): the bit, and whether "T" sets it (REFPIX and
  // CLAMP name the opposite of their bit).
  struct McrFlag {
    const char* name;
    uint8_t bit;
    bool setWhenTrue;
  };
  static constexpr std::array<McrFlag, 6> kMcrFlags = {{{"EXTRST", kMcrExtRst, true},
                                                        {"REFPIX", kMcrNoRefPix, false},
                                                        {"CBREFENA", kMcrCbRefEna, true},
                                                        {"CBENA", kMcrCbEna, true},
                                                        {"LSPENA", kMcrLspEna, true},
                                                        {"CLAMP", kMcrNoClamp, false}}};
  // The flag whose keyword is `prefix` + its name, or null.
  static const McrFlag* McrFlagOf(const std::string& key, const std::string& prefix);
  // "T" 1, "F" 0; false for any other value.
  static bool TrueFalse(const std::string& value, int& on);

  // Readout modes by name, in any case: "itr" 0, "rolling" 1, "rdrstrd" 2;
  // -1 for another name. ModeName gives "unknown" for another number.
  static int ModeOf(const std::string& name);
  static const char* ModeName(int mode);
  // Sets / clears column index `col` (from 0) of a column map.
  static void Col2Reg_(uint16_t* map, int col);
  static void ColRemove_(uint16_t* map, int col);

  std::array<zyndcs_shift_t, zyndcs_shift_t::kMaxSets> shift{};
  int fullFrame = 1;
  int enable = 1;
  std::array<uint32_t, zyndcs_shift_t::kWords> packet{};
  int packetSize = 0;
  std::string error;
  int mode = 0;
  uint8_t header = 0;
  uint8_t mcr = kMcrFixed;
  uint16_t dCol = kAllColumns;
  RowMap dRow{};
  uint16_t rCol = kAllColumns;
  RowMap rRow{};
  int modeGiven = 0;
  int mcrGiven = 0;
  int rGiven = 0;
  int dGiven = 0;

 private:
  int Fail_(const std::string& text);
  // Packet building: a fresh buffer, `n` bits of `bits` appended, and the
  // buffer stored as the next shift set.
  void Begin_();
  void Put_(uint32_t bits, int n);
  void Emit_(int* next);
  void SidePacket_(const RowMap& rows, uint16_t cols, int announce, int* next);
};
