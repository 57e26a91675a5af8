// The SELEX configuration object (zyndcsSLX.h).
#include "zyn/core/zyndcsSLX.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbKey.h"

namespace {

// Collects SELEX settings from keywords and packs them into bit packets for shifting out. Key
// checks a keyword, stores its value and, for the mode, the MCR and the D and R maps, marks that
// part as given. Configure turns the given parts into packets in that fixed order, each naming the
// part that follows, and then clears the marks. A later Configure therefore sends only what was
// given since, unless full frame is on.
constexpr std::array<const char*, 3> kModes = {"itr", "rolling", "rdrstrd"};

// Adds n rows from the zero-based first and leaves rows already set alone; n below 1 adds none.
// First 6 and n 4 set rows 6 to 9: 0xC0 in byte 0 and 0x03 in byte 1.
void SetRows(zyndcsSLX::RowMap& map, int first, int n) {
  first = std::clamp(first, 0, zyndcsSLX::kRows - 1);
  const int end = n < 1 ? first : std::min(first + n, zyndcsSLX::kRows);
  for (int r = first; r < end; ++r) map[static_cast<size_t>(r / 8)] |= static_cast<uint8_t>(1u << (r % 8));
}

}  // namespace

bool zyndcsSLX::TrueFalse(const std::string& value, int& on) {
  if (value == "T") {
    on = 1;
  } else if (value == "F") {
    on = 0;
  } else {
    return false;
  }
  return true;
}

const zyndcsSLX::McrFlag* zyndcsSLX::McrFlagOf(const std::string& key, const std::string& prefix) {
  if (key.rfind(prefix, 0) != 0) return nullptr;
  for (const McrFlag& f : kMcrFlags) {
    if (key.compare(prefix.size(), std::string::npos, f.name) == 0) return &f;
  }
  return nullptr;
}

zyndcsSLX::zyndcsSLX() {
  dRow.fill(0xFF);
  rRow.fill(0xFF);
}

// The position in kModes is the mode number, so "Rolling" gives 1 in any letter case. Key and
// Configure put that number into packet headers, so reordering the table would change what is
// sent.
int zyndcsSLX::ModeOf(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t m = 0; m < kModes.size(); ++m) {
    if (lower == kModes[m]) return static_cast<int>(m);
  }
  return -1;
}

const char* zyndcsSLX::ModeName(int m) {
  return m >= 0 && m < static_cast<int>(kModes.size()) ? kModes[static_cast<size_t>(m)] : "unknown";
}

void zyndcsSLX::Col2Reg_(uint16_t* map, int col) {
  if (map != nullptr && col >= 0 && col < kColumns) *map = static_cast<uint16_t>(*map | (1u << col));
}

void zyndcsSLX::ColRemove_(uint16_t* map, int col) {
  if (map != nullptr && col >= 0 && col < kColumns) *map = static_cast<uint16_t>(*map & ~(1u << col));
}

void zyndcsSLX::WDRROW(int first, int n) { SetRows(dRow, first, n); }
void zyndcsSLX::WRRROW(int first, int n) { SetRows(rRow, first, n); }

// Empties the columns as well as the rows, and marks the side as given even if nothing is selected
// afterwards. WDRROW alone does not set that mark.
void zyndcsSLX::WDRCLR() {
  dCol = 0;
  dRow.fill(0);
  dGiven = 1;
}

void zyndcsSLX::WRRCLR() {
  rCol = 0;
  rRow.fill(0);
  rGiven = 1;
}

int zyndcsSLX::Fail_(const std::string& text) {
  error = text;
  return -1;
}

// Returns 0 for a keyword it does not know and -1 with error set for a bad one. Separators become
// blanks, so "1,64" reads as two numbers.
int zyndcsSLX::Key(const std::string& key, const std::string& rawValue) {
  std::string value = rawValue.substr(0, 255);
  std::replace_if(value.begin(), value.end(), [](char c) { return c == '_' || c == ',' || c == '|'; }, ' ');
  std::string name;
  std::vector<int> indexes;
  std::string why;
  if (zynbKeyIdx(key, name, indexes, why) != 0) return Fail_("invalid keyword <" + key + "> - " + why);
  int index = 0;
  for (int i : indexes) {
    if (i != 0) index = i;
  }
  const std::string bad = "invalid keyword value <" + key + ">";
  int on = 0;

  if (name == "SLX.ENA") {
    if (!TrueFalse(value, on)) return Fail_(bad);
    enable = on;
    return 0;
  }
  if (name == "SLX.MCR") {
    int n = 0;
    if (zynbCMD_SRV::KeyValFmt(value, &n) == 0 || n < 0 || n > 0xFF) return Fail_(bad);
    mcr = static_cast<uint8_t>(n | kMcrFixed);
    mcrGiven = 1;
    return 0;
  }
  if (const McrFlag* f = McrFlagOf(name, "SLX.")) {
    if (!TrueFalse(value, on)) return Fail_(bad);
    // Some flags work inverted: where setWhenTrue is false, "T" clears the bit and "F" sets it.
    const bool set = (on != 0) == f->setWhenTrue;
    mcr = static_cast<uint8_t>((set ? (mcr | f->bit) : (mcr & ~f->bit)) | kMcrFixed);
    mcrGiven = 1;
    return 0;
  }
  if (name == "SLX.MODE") {
    std::istringstream in(value);
    std::string word;
    in >> word;
    const int m = ModeOf(word);
    if (m < 0) return Fail_(bad);
    mode = m;
    header = static_cast<uint8_t>((header & 0xF0) | (m & 0x0F));
    modeGiven = 1;
    return 0;
  }
  if (name == "SLX.WIN") {
    // Only the letters: a number read as a flag would mean the opposite of
    // what "T" and "F" mean.
    if (!TrueFalse(value, on)) return Fail_(bad);
    // The sense is reversed: "T" turns full frame off, and "F" makes Configure select all rows and
    // columns.
    fullFrame = on != 0 ? 0 : 1;
    return 0;
  }
  const bool dSide = name == "SLX.DCOL" || name == "SLX.DROW" || name == "SLX.COL" || name == "SLX.ROW";
  const bool rSide = name == "SLX.RCOL" || name == "SLX.RROW" || name == "SLX.COL" || name == "SLX.ROW";
  if (!dSide && !rSide) return 0;  // not ours
  const bool column = name.find("COL") != std::string::npos;
  int first = 0;
  int count = 0;
  if (column) {
    if (index > kColumns) return Fail_("column index out of range [1,10]");
    if (!TrueFalse(value, on)) return Fail_(bad);
  } else {
    std::istringstream in(value);
    std::string extra;
    if (!(in >> first >> count) || (in >> extra)) return Fail_(bad);
  }
  // The first key for a side since the last Configure starts from an empty map, and later keys add
  // to it. A lone SLX.DCOL thus leaves no D rows selected. This comes after the value checks, so a
  // refused value does not wipe the map.
  if (dSide && dGiven == 0) WDRCLR();
  if (rSide && rGiven == 0) WRRCLR();
  for (uint16_t* map : {dSide ? &dCol : nullptr, rSide ? &rCol : nullptr}) {
    if (map == nullptr || !column) continue;
    if (index == 0) {
      *map = on != 0 ? kAllColumns : 0;
    } else if (on != 0) {
      Col2Reg_(map, index - 1);
    } else {
      ColRemove_(map, index - 1);
    }
  }
  if (!column) {
    // Keywords count rows from 1, the maps from 0: "1 8" fills byte 0.
    if (dSide) WDRROW(first - 1, count);
    if (rSide) WRRROW(first - 1, count);
  }
  return 0;
}

void zyndcsSLX::Begin_() {
  packet.fill(0);
  packetSize = 0;
}

// Appends the low n bits of bits, lowest first, across word borders; bits beyond kMaxBits are
// dropped. Three bits of value 5 added at size 30 set bit 30 of word 0 and bit 0 of word 1.
void zyndcsSLX::Put_(uint32_t bits, int n) {
  for (int k = 0; k < n && packetSize < zyndcs_shift_t::kMaxBits; ++k, ++packetSize) {
    if (((bits >> k) & 1u) != 0) packet[static_cast<size_t>(packetSize / 32)] |= 1u << (packetSize % 32);
  }
}

void zyndcsSLX::Emit_(int* next) {
  if (*next >= zyndcs_shift_t::kMaxSets) return;
  zyndcs_shift_t& set = shift[static_cast<size_t>((*next)++)];
  set.size = packetSize;
  set.word = packet;
}

void zyndcsSLX::SidePacket_(const RowMap& rows, uint16_t cols, int announce, int* next) {
  Begin_();
  Put_(static_cast<uint32_t>((mode & 0x0F) | (announce << 4)), 8);
  for (uint8_t byte : rows) Put_(byte, 8);
  // Without the reference pixels the two outer columns are left out: 0x3FF shifts to 0x1FF, and
  // its low 8 bits go out as 0xFF.
  if ((mcr & kMcrNoRefPix) != 0) {
    Put_(static_cast<uint32_t>(cols >> 1), 8);  // columns 2..9
  } else {
    Put_(cols, kColumns);
  }
  Emit_(next);
}

void zyndcsSLX::Configure() {
  for (zyndcs_shift_t& set : shift) set.size = 0;
  if (fullFrame != 0) {
    dRow.fill(0xFF);
    rRow.fill(0xFF);
    dCol = kAllColumns;
    rCol = kAllColumns;
    dGiven = 1;
    rGiven = 1;
  }
  int next = 0;
  auto announcePacket = [&](int announce) {
    Begin_();
    Put_(static_cast<uint32_t>((mode & 0x0F) | (announce << 4)), 8);
    Emit_(&next);
  };
  header = static_cast<uint8_t>(mode & 0x0F);
  if (modeGiven != 0) {
    announcePacket(mcrGiven != 0 ? kAnnounceMcr : dGiven != 0 ? kAnnounceD : rGiven != 0 ? kAnnounceR : kAnnounceNone);
    modeGiven = 0;
  }
  if (mcrGiven != 0) {
    // The first part needs a packet that announces it; a mode packet, if sent, has already done
    // so. With only MCR and D given, three packets result: one announcing MCR, the MCR itself
    // announcing D, and D.
    if (next == 0) announcePacket(kAnnounceMcr);
    Begin_();
    Put_(static_cast<uint32_t>((mode & 0x0F) | ((dGiven != 0 ? kAnnounceD : rGiven != 0 ? kAnnounceR : 0) << 4)), 8);
    Put_(static_cast<uint32_t>(mcr | kMcrFixed), 8);
    Emit_(&next);
    mcrGiven = 0;
  }
  if (dGiven != 0) {
    if (next == 0) announcePacket(kAnnounceD);
    SidePacket_(dRow, dCol, rGiven != 0 ? kAnnounceR : kAnnounceNone, &next);
    dGiven = 0;
  }
  if (rGiven != 0) {
    if (next == 0) announcePacket(kAnnounceR);
    SidePacket_(rRow, rCol, kAnnounceNone, &next);
    rGiven = 0;
  }
}
