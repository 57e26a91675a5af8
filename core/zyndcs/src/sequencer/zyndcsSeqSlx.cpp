// The sequencer's SELEX setup: the DET.SEQ.SLX keywords and the shift-out
// of readout-mode packets.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSLX.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

// Keeps the SELEX setup in slx_ and builds the image of a shift-out packet. SlxSetup checks a
// keyword's value before storing it, and SlxStatus turns the stored fields back into text, so the
// two must agree on every inversion and index offset. Both share the tables that map column and
// row keywords to the R side, the D side or both. ShiftOut with words brings them into byte order
// and hands over to ShiftOut with bytes, which places the bits, replaces shiftImage_ and switches
// SELEX on if it is off.
constexpr const char* kSeqSlxUnit = "core/zyndcs/src/zyndcsSeqSlx";
constexpr int kMaxWordBits = zyndcs_shift_t::kMaxBits;  // 288
// The longest packet whose lowest bit still fits: 274 bits give MSB 273 and LSB 0 in ShiftOut, and
// longer ones would start below 0.
constexpr int kMaxByteBits = 274;
constexpr int kImageBits = 288;

bool SlxFlag(const std::string& value, int& on) { return zyndcsSLX::TrueFalse(value, on); }

// Column keywords: the masks they address.
struct ColumnKey {
  bool r;
  bool d;
};
// Returns false and leaves key untouched for other names, so the callers can go on to the row
// keywords.
bool ColumnKeyOf(const std::string& name, ColumnKey& key) {
  if (name == "DET.SEQ.SLX.RCOL") key = {true, false};
  else if (name == "DET.SEQ.SLX.DCOL") key = {false, true};
  else if (name == "DET.SEQ.SLX.COL") key = {true, true};
  else return false;
  return true;
}

// Row keywords: side(s) and whether the value is the first row or the count.
struct RowKey {
  bool r;
  bool d;
  // True for the number of rows, false for the first row.
  bool count;
};
bool RowKeyOf(const std::string& name, RowKey& key) {
  if (name == "DET.SEQ.SLX.RROW") key = {true, false, false};
  else if (name == "DET.SEQ.SLX.NRROW") key = {true, false, true};
  else if (name == "DET.SEQ.SLX.DROW") key = {false, true, false};
  else if (name == "DET.SEQ.SLX.NDROW") key = {false, true, true};
  else if (name == "DET.SEQ.SLX.ROW") key = {true, true, false};
  else if (name == "DET.SEQ.SLX.NROW") key = {true, true, true};
  else return false;
  return true;
}

}  // namespace

int zyndcsSEQ::SlxEnable() {
  SlxActive(1);
  return Success();
}

int zyndcsSEQ::SlxDisable() {
  SlxActive(0);
  return Success();
}

// Stores one keyword. With found given, an unknown name succeeds and sets it to 0, so the caller
// can tell it from a bad value; without found it is an error.
int zyndcsSEQ::SlxSetup(const std::string& name, int item, const std::string& value, int* found) {
  if (found != nullptr) *found = 1;
  auto fail = [&](const std::string& text, int line) {
    SetErr(text);
    return BailOut(kSeqSlxUnit, line);
  };
  const char* bad = "invalid parameter value";
  int on = 0;
  if (name == "DET.SEQ.SLX.ENA") {
    if (!SlxFlag(value, on)) return fail(bad, __LINE__);
    return on != 0 ? SlxEnable() : SlxDisable();
  }
  if (name == "DET.SEQ.SLX.CLRWIN") {
    // Only the exact text "T" clears; other values are accepted and change nothing.
    if (value == "T") {
      slx_.rRow.fill({});
      slx_.dRow.fill({});
      slx_.rCol = 0;
      slx_.dCol = 0;
    }
    return Success();
  }
  ColumnKey col{};
  RowKey row{};
  if (name == "DET.SEQ.SLX.MCR") {
    int n = 0;
    // The register value must fit one byte.
    if (zynbCMD_SRV::KeyValFmt(value, &n) == 0 || n < 0 || n > 0xFF) return fail(bad, __LINE__);
    // Replaces the whole register, including bits set earlier through the single-flag keywords.
    slx_.mcr = n;
  } else if (name == "DET.SEQ.SLX.MODE") {
    const int m = zyndcsSLX::ModeOf(value);
    if (m < 0) return fail(zynbFmt("invalid SELEX-mode (%s)", value.c_str()), __LINE__);
    slx_.mode = m;
  } else if (name == "DET.SEQ.SLX.WIN") {
    if (!SlxFlag(value, on)) return fail(bad, __LINE__);
    // Stored inverted: true becomes 0, and SlxStatus reports 0 as true.
    slx_.win = on != 0 ? 0 : 1;
  } else if (ColumnKeyOf(name, col)) {
    // Item 0 stands for all columns at once; SlxStatus has no such item.
    if (item < 0 || item > zyndcsSLX::kColumns) return fail("SELEX column index out of range [1,10]", __LINE__);
    if (!SlxFlag(value, on)) return fail(bad, __LINE__);
    // COL yields both masks, RCOL and DCOL one and a null that is skipped.
    for (uint16_t* mask : {col.r ? &slx_.rCol : nullptr, col.d ? &slx_.dCol : nullptr}) {
      if (mask == nullptr) continue;
      if (item == 0) {
        *mask = on != 0 ? zyndcsSLX::kAllColumns : 0;
      } else if (on != 0) {
        // Items count from 1 but the helpers from 0, so column 3 is passed as 2.
        zyndcsSLX::Col2Reg_(mask, item - 1);
      } else {
        zyndcsSLX::ColRemove_(mask, item - 1);
      }
    }
  } else if (RowKeyOf(name, row)) {
    // Row keywords need a window number; there is no item 0 for all windows.
    if (item < 1 || item > kSlxWindows) {
      return fail(zynbFmt("SELEX window index out of range [1,%d]", kSlxWindows), __LINE__);
    }
    int n = 0;
    // Zero is valid both as first row and as count; the two are not checked against each other.
    if (zynbStr2Int(value, n) != 0 || n < 0 || n > zyndcsSLX::kRows) return fail(bad, __LINE__);
    const size_t w = static_cast<size_t>(item - 1);
    for (std::array<SlxRows, kSlxWindows>* side : {row.r ? &slx_.rRow : nullptr, row.d ? &slx_.dRow : nullptr}) {
      if (side == nullptr) continue;
      (row.count ? (*side)[w].count : (*side)[w].first) = n;
    }
  } else {
    // What is left can only be a keyword for a single bit of the mcr register.
    const zyndcsSLX::McrFlag* flag = zyndcsSLX::McrFlagOf(name, "DET.SEQ.SLX.");
    if (flag == nullptr) {
      if (found != nullptr) {
        *found = 0;
        return Success();
      }
      return fail("invalid keyword", __LINE__);
    }
    if (!SlxFlag(value, on)) return fail(bad, __LINE__);
    // A flag with setWhenTrue false works the other way round: true clears its bit and false sets
    // it.
    const bool set = (on != 0) == flag->setWhenTrue;
    slx_.mcr = set ? (slx_.mcr | flag->bit) : (slx_.mcr & ~flag->bit);
  }
  // Reached only after a value was stored; failures and unknown names have returned before.
  SlxChanged(1);
  return Success();
}

// Reads one keyword back as text. On failure or an unknown name, out keeps what it held.
int zyndcsSEQ::SlxStatus(const std::string& name, int item, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  auto fail = [&](const std::string& text, int line) {
    SetErr(text);
    return BailOut(kSeqSlxUnit, line);
  };
  ColumnKey col{};
  RowKey row{};
  if (name == "DET.SEQ.SLX.ENA") {
    out = zyndcsTF(SlxActive() != 0);
  } else if (name == "DET.SEQ.SLX.WIN") {
    out = zyndcsTF(slx_.win == 0);
  } else if (name == "DET.SEQ.SLX.MCR") {
    out = zynbFmt("0x%08x", static_cast<unsigned int>(slx_.mcr));
  } else if (name == "DET.SEQ.SLX.MODE") {
    out = zynbFmt("\"%s\"", zyndcsSLX::ModeName(slx_.mode));
  } else if (ColumnKeyOf(name, col)) {
    if (item < 1 || item > zyndcsSLX::kColumns) return fail("SELEX column index out of range [1,10]", __LINE__);
    // COL addresses both masks but reports the D one; the R mask is seen through RCOL.
    const uint16_t mask = col.d ? slx_.dCol : slx_.rCol;
    out = zyndcsTF(((mask >> (item - 1)) & 1u) != 0);
  } else if (RowKeyOf(name, row)) {
    if (item < 1 || item > kSlxWindows) {
      return fail(zynbFmt("SELEX window index out of range [1,%d]", kSlxWindows), __LINE__);
    }
    // Likewise ROW and NROW report the D side when the sides differ.
    const SlxRows& w = (row.d ? slx_.dRow : slx_.rRow)[static_cast<size_t>(item - 1)];
    out = std::to_string(row.count ? w.count : w.first);
  } else {
    const zyndcsSLX::McrFlag* flag = zyndcsSLX::McrFlagOf(name, "DET.SEQ.SLX.");
    if (flag == nullptr) {
      if (found != nullptr) {
        *found = 0;
        return Success();
      }
      return fail("invalid keyword", __LINE__);
    }
    // Undoes the polarity used in SlxSetup: a clear bit reads as true when setWhenTrue is false.
    out = zyndcsTF(((slx_.mcr & flag->bit) != 0) == flag->setWhenTrue);
  }
  return Success();
}

// Takes the packet as 32-bit words. The caller must provide enough for all bits, rounded up: 33
// bits need two words.
int zyndcsSEQ::ShiftOut(const int* words, int nbits) {
  if (nbits < 0 || nbits > kMaxWordBits) {
    ErrMsg("shift size out of range [0,%d]", kMaxWordBits);
    return BailOut(kSeqSlxUnit, __LINE__);
  }
  // An empty packet succeeds even with a null pointer and leaves the image and the SELEX state
  // alone.
  if (nbits == 0) return Success();
  if (words == nullptr) {
    SetErr("no shift words given");
    return BailOut(kSeqSlxUnit, __LINE__);
  }
  const size_t count = static_cast<size_t>((nbits + 31) / 32);
  std::vector<uint32_t> copy(words, words + count);
  if (Dev() != nullptr && Dev()->BigEndian() != 0) {
    // Turns 0x11223344 into 0x44332211 for a big-endian device; done on the copy, so the caller's
    // words stay as they are.
    for (uint32_t& w : copy) w = __builtin_bswap32(w);
  }
  std::vector<char> bytes(count * sizeof(uint32_t));
  std::memcpy(bytes.data(), copy.data(), bytes.size());
  return ShiftOut(bytes.data(), nbits);
}

// Takes the packet lowest bit first: bit 0 of byte 0 lands on LSB, and the following bits go
// upwards from there.
int zyndcsSEQ::ShiftOut(const char* bytes, int nbits) {
  if (nbits < 0 || nbits > kMaxByteBits) {
    ErrMsg("shift size out of range [0,%d]", kMaxByteBits);
    return BailOut(kSeqSlxUnit, __LINE__);
  }
  if (nbits == 0) return Success();
  if (bytes == nullptr) {
    SetErr("no shift bytes given");
    return BailOut(kSeqSlxUnit, __LINE__);
  }
  // The packet's most significant bit sits where the detector's shift
  // chain expects it for the length.
  const int r = nbits % 32;
  // 40 bits give r = 8, MSB 263 and LSB 224; 30 bits give MSB 269 and LSB 240. In each case LSB
  // falls on a multiple of 8.
  const int msb = r == 0 ? 271 : r <= 18 ? 255 + r : r <= 24 ? 247 + r : 239 + r;
  const int lsb = msb - nbits + 1;
  std::array<uint32_t, zyndcs_shift_t::kWords> image{};
  const int nbytes = (nbits + 7) / 8;
  for (int b = 0; b < nbytes; ++b) {
    const auto byte = static_cast<uint8_t>(bytes[b]);
    for (int k = 0; k < 8; ++k) {
      // Only the packet's own bits: the rest of its last byte would land
      // above MSB.
      if (8 * b + k >= nbits) break;
      const int pos = lsb + 8 * b + k;
      if (((byte >> k) & 1u) == 0 || pos >= kImageBits) continue;
      // Word 0 is the top of the image: position 263 is bit 7 of word 0, position 224 bit 0 of
      // word 1.
      image[static_cast<size_t>(8 - pos / 32)] |= 1u << (pos % 32);
    }
  }
  // Replaces the previous image as a whole, and only after the checks, so a refused packet leaves
  // it unchanged.
  shiftImage_ = image;
  if (SlxActive() == 0) SlxEnable();
  if (VerboseLevel() > 0) {
    Log(0, "zyndcsSEQ%d: shift-RAM (MSB=%d,LSB=%d,N=%d) = \n", Instance() + 1, msb, lsb, nbits);
    // Lists from the top word down to the one holding LSB: LSB 224 gives words 0 and 1.
    for (int w = 0; w <= 8 - lsb / 32; ++w) Log(0, "    0x%08x\n", image[static_cast<size_t>(w)]);
  }
  return Success();
}
