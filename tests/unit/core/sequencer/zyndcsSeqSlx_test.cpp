// The readout-mode shift configuration (SELEX): the keyword object and its
// packets, checked against a bit-packing oracle written in Python; the
// sequencer's SELEX keywords; and the shift-out image.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSLX.h"
#include "zyndcsSeqTestKit.h"
#include "zynb/zynbStr.h"

namespace {

// The rows set in a row map, as "first-last" runs.
std::string SeqSlxRows(const zyndcsSLX::RowMap& map) {
  // Walks the map bit by bit, byte r / 8 and bit r % 8 with the lowest bit first, and writes
  // one-based inclusive runs joined by commas. An empty map gives an empty string.
  std::string out;
  int start = -1;
  // The loop goes one step past the last row. That extra step counts as "off", so a run that
  // reaches row 256 is still closed and written; without it "250-256" would be lost.
  for (int r = 0; r <= zyndcsSLX::kRows; ++r) {
    const bool on = r < zyndcsSLX::kRows && ((map[static_cast<size_t>(r / 8)] >> (r % 8)) & 1u) != 0;
    // Bit r is row r + 1. With bits 9 to 28 set, start becomes 10 at r = 9, and the first clear
    // bit at r = 29 closes the run as "10-29", since r is already the one-based number of the row
    // before it.
    if (on && start < 0) start = r + 1;
    if (!on && start >= 0) {
      // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
      // -Wrestrict overlap in that operator's inlined string insert.
      out += zynbFmt("%s%d-%d", out.empty() ? "" : ",", start, r);
      start = -1;
    }
  }
  return out;
}

// Applies a single key to a new object and compares both sides, D and R, with the expected rows
// and column bits. The second half lets keys build on each other in one object, then checks the
// refusals.
TEST(SeqSlx, KeysSetRowsColumnsAndRegisters) {
  struct Case {
    const char* key;
    const char* value;
    std::string dRows, rRows;
    int dCol, rCol;
  };
  // A row value is a first row and a count, split by "_", blank or comma: 10 and 20 give rows
  // 10-29, and 250 and 20 are cut off at row 256. Column n is bit n - 1, so DCOL3 gives 4 and
  // COL10 gives 512, while a column key without a number gives all ten bits, 1023. A side that
  // gets its first key loses its full default: rows alone leave no columns, and columns alone
  // leave no rows. The side that is not named keeps 1-256 and 1023.
  const std::vector<Case> cases = {
      {"SLX.ROW", "10_20", "10-29", "10-29", 0, 0},
      {"SLX.ROW", "250 20", "250-256", "250-256", 0, 0},
      {"SLX.DROW", "1,8", "1-8", "1-256", 0, 1023},
      {"SLX.DCOL", "T", "", "1-256", 1023, 1023},
      {"SLX.DCOL3", "T", "", "1-256", 4, 1023},
      {"SLX.COL10", "T", "", "", 512, 512},
  };
  for (const Case& c : cases) {
    // The object must be new for each case, because a key changes what the next one starts from.
    zyndcsSLX slx;
    ASSERT_EQ(slx.Key(c.key, c.value), 0) << c.key << ": " << slx.error;
    EXPECT_EQ(SeqSlxRows(slx.dRow), c.dRows) << c.key << " " << c.value;
    EXPECT_EQ(SeqSlxRows(slx.rRow), c.rRows) << c.key << " " << c.value;
    EXPECT_EQ(slx.dCol, c.dCol) << c.key;
    EXPECT_EQ(slx.rCol, c.rCol) << c.key;
  }

  // From here one object collects the keys, so each expected register value includes the effect of
  // the keys before it.
  zyndcsSLX slx;
  ASSERT_EQ(slx.Key("SLX.MCR", "0x40"), 0);
  // The two lowest bits are set whatever the value says: 0x40 | 0x03 = 0x43.
  EXPECT_EQ(slx.mcr, 0x43);
  ASSERT_EQ(slx.Key("SLX.REFPIX", "F"), 0);
  ASSERT_EQ(slx.Key("SLX.CLAMP", "T"), 0);
  // Both keys act on the register set above and together add bit 3: 0x43 | 0x08 = 0x4B.
  EXPECT_EQ(slx.mcr, 0x4B);
  ASSERT_EQ(slx.Key("SLX.MODE", "Rolling"), 0);
  // The mode name is matched without regard to case, but it must be complete: "roll" is refused
  // below.
  EXPECT_EQ(slx.mode, 1);
  // An unknown but well-formed name is accepted without an error, unlike the malformed "SLX..ROW"
  // below.
  EXPECT_EQ(slx.Key("SLX.OTHER", "x"), 0);

  struct Bad {
    const char* key;
    const char* value;
    const char* error;
  };
  // These cover a column number above 10, a logical value that is neither T nor F, an unknown
  // mode, a register value above one byte (256), a row without its count, and an empty name part.
  const std::vector<Bad> bad = {
      {"SLX.DCOL11", "T", "column index out of range [1,10]"},
      {"SLX.DCOL1", "yes", "invalid keyword value <SLX.DCOL1>"},
      {"SLX.WIN", "1", "invalid keyword value <SLX.WIN>"},
      {"SLX.MODE", "roll", "invalid keyword value <SLX.MODE>"},
      {"SLX.MCR", "256", "invalid keyword value <SLX.MCR>"},
      {"SLX.ROW", "10", "invalid keyword value <SLX.ROW>"},
      {"SLX..ROW", "10", "invalid keyword <SLX..ROW> - "},
  };
  for (const Bad& b : bad) {
    zyndcsSLX fresh;
    EXPECT_EQ(fresh.Key(b.key, b.value), -1) << b.key;
    // Compares the start of the text only, as the message for "SLX..ROW" goes on after the dash.
    EXPECT_EQ(fresh.error.rfind(b.error, 0), 0u) << fresh.error;
  }
}

// ---- packets against the oracle ----

// Builds the packets of a SELEX setup independently: reads one setup per
// line ("mode mcr modeGiven mcrGiven full dGiven rGiven dCol rCol dRowHex
// rRowHex") and prints the sets as "size w0 .. w8".
const char* const kOracle = R"(import sys
def bits_of(value, n):
    return [(value >> k) & 1 for k in range(n)]
def rows_of(hexmap):
    out = []
    for i in range(32):
        out += bits_of(int(hexmap[2 * i:2 * i + 2], 16), 8)
    return out
for line in sys.stdin:
    f = line.split()
    mode, mcr, mode_g, mcr_g, full, d_g, r_g, dcol, rcol = [int(x, 0) for x in f[:9]]
    drow, rrow = rows_of(f[9]), rows_of(f[10])
    if full:
        drow = rrow = [1] * 256
        dcol = rcol = 1023
        d_g = r_g = 1
    packets = []
    def first(announce):
        return bits_of(mode | (announce << 4), 8)
    def side(rows, cols, announce):
        colbits = bits_of(cols >> 1, 8) if mcr & 8 else bits_of(cols, 10)
        return first(announce) + rows + colbits
    if mode_g:
        packets.append(first(1 if mcr_g else 2 if d_g else 4 if r_g else 0))
    if mcr_g:
        if not packets:
            packets.append(first(1))
        packets.append(first(2 if d_g else 4 if r_g else 0) + bits_of(mcr | 3, 8))
    if d_g:
        if not packets:
            packets.append(first(2))
        packets.append(side(drow, dcol, 4 if r_g else 0))
    if r_g:
        if not packets:
            packets.append(first(4))
        packets.append(side(rrow, rcol, 0))
    out = []
    for p in packets:
        words = [0] * 9
        for i, b in enumerate(p):
            words[i // 32] |= b << (i % 32)
        out.append(" ".join([str(len(p))] + [str(w) for w in words]))
    print(";".join(out))
)";

// Two hex digits for each byte in map order, which is the form the oracle's rows_of cuts up again;
// the leading zero of "%02x" keeps the digit positions fixed.
std::string Hex(const zyndcsSLX::RowMap& map) {
  std::string out;
  char buf[3];
  for (uint8_t b : map) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Writes the used sets in the oracle's output format: the size in bits, then every word of the
// set, with ";" between sets. Unused words are printed too, so a stray bit beyond the packet's
// size also makes the comparison fail.
std::string SetsOf(const zyndcsSLX& slx) {
  std::string out;
  for (const zyndcs_shift_t& set : slx.shift) {
    if (set.size == 0) continue;
    if (!out.empty()) out += ";";
    out += std::to_string(set.size);
    for (uint32_t w : set.word) out += zynbFmt(" %u", w);
  }
  return out;
}

// Each setup goes two ways: through Configure, and as a line of text through the Python oracle.
// All lines are sent in one run, and the answers are compared by position, so the order of the
// cases must be kept.
TEST(SeqSlx, PacketsMatchTheOracle) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> keys;
    std::vector<int> sizes;
  };
  // The sizes follow from the packet layout. A lone header has 8 bits, a register packet 8 + 8 =
  // 16, and a side 8 + 256 rows + 10 columns = 274. With register bit 3 set the column field
  // shrinks to 8 bits, which gives 272. Without SLX.WIN both sides are sent as a full frame, so
  // MODE alone gives 8, 274, 274.
  const std::vector<Case> cases = {
      {"MCR only, windows on", {{"SLX.WIN", "T"}, {"SLX.MCR", "0x10"}}, {8, 16}},
      {"MODE only", {{"SLX.MODE", "rolling"}}, {8, 274, 274}},
      {"MODE without reference pixels", {{"SLX.MODE", "itr"}, {"SLX.REFPIX", "F"}}, {8, 16, 272, 272}},
      {"D rows and columns", {{"SLX.WIN", "T"}, {"SLX.DROW", "10_20"}, {"SLX.DCOL3", "T"}, {"SLX.DCOL9", "T"}},
       {8, 274}},
      {"both sides, mode rdrstrd",
       {{"SLX.WIN", "T"}, {"SLX.MODE", "rdrstrd"}, {"SLX.RROW", "200 56"}, {"SLX.DROW", "1 3"}, {"SLX.COL", "T"}},
       {8, 274, 274}},
  };
  seqkit::TempDir dir;
  const std::string oracle = dir.Write("oracle.py", kOracle);
  std::string input;
  std::vector<std::string> ours;
  for (const Case& c : cases) {
    zyndcsSLX slx;
    for (const auto& [key, value] : c.keys) ASSERT_EQ(slx.Key(key, value), 0) << c.what << ": " << slx.error;
    std::ostringstream line;
    // The setup must be written down before Configure, which resets the four "given" flags that
    // the oracle needs. The register is converted to int so that it is printed as a number and not
    // as a character.
    line << slx.mode << " " << int{slx.mcr} << " " << slx.modeGiven << " " << slx.mcrGiven << " " << slx.fullFrame
         << " " << slx.dGiven << " " << slx.rGiven << " " << slx.dCol << " " << slx.rCol << " " << Hex(slx.dRow)
         << " " << Hex(slx.rRow) << "\n";
    input += line.str();
    slx.Configure();
    std::vector<int> sizes;
    for (const zyndcs_shift_t& set : slx.shift) {
      if (set.size > 0) sizes.push_back(set.size);
    }
    EXPECT_EQ(sizes, c.sizes) << c.what;
    // Configure uses the flags up; the sum is zero only when all four are cleared.
    EXPECT_EQ(slx.modeGiven + slx.mcrGiven + slx.dGiven + slx.rGiven, 0) << c.what;
    ours.push_back(SetsOf(slx));
  }
  const std::string in = dir.Write("in.txt", input);
  // The pipe is read-only, so the oracle gets its input from a file by redirection. The deleter
  // closes the pipe and waits for the shell even when an assertion leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("/usr/bin/python3 " + oracle + " < " + in).c_str(), "r"),
                                             &::pclose);
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  std::istringstream lines(out);
  for (size_t k = 0; k < cases.size(); ++k) {
    std::string expected;
    // If the oracle fails, its lines run out here, and the message names the first case without an
    // answer.
    ASSERT_TRUE(std::getline(lines, expected)) << "oracle output ended at " << cases[k].what;
    EXPECT_EQ(ours[k], expected) << cases[k].what;
  }
}

// ---- the sequencer's SELEX keywords and shift-out ----

class SeqSlxKeys : public seqkit::SeqFixture {};

// Sets each keyword and reads it back through the same object, so the settings pile up: the
// register, window and column checks further down depend on the cases above them.
TEST_F(SeqSlxKeys, SetupAndStatus) {
  struct Case {
    const char* name;
    int item;
    const char* value;
    const char* status;  // as read back
  };
  // The text read back is normalised: the mode comes in lower case and quotes, the register as
  // eight hex digits. Item 48 is the last window allowed.
  const std::vector<Case> cases = {
      {"DET.SEQ.SLX.MODE", 0, "Rolling", "\"rolling\""},
      {"DET.SEQ.SLX.MCR", 0, "0x13", "0x00000013"},
      {"DET.SEQ.SLX.REFPIX", 0, "F", "F"},
      {"DET.SEQ.SLX.CLAMP", 0, "T", "T"},
      {"DET.SEQ.SLX.WIN", 0, "T", "T"},
      {"DET.SEQ.SLX.DCOL", 4, "T", "T"},
      {"DET.SEQ.SLX.NDROW", 48, "12", "12"},
      {"DET.SEQ.SLX.ENA", 0, "T", "T"},
  };
  for (const Case& c : cases) {
    int found = -1;
    ASSERT_EQ(seq.SlxSetup(c.name, c.item, c.value, &found), 0) << c.name << ": " << seq.ErrMsg();
    EXPECT_EQ(found, 1);
    std::string out;
    ASSERT_EQ(seq.SlxStatus(c.name, c.item, out, &found), 0) << c.name << ": " << seq.ErrMsg();
    EXPECT_EQ(out, c.status) << c.name;
  }
  // 0x13 from the MCR case with bit 3 added by the later register keys: 0x13 | 0x08 = 0x1B.
  EXPECT_EQ(seq.Slx().mcr, 0x1B);
  EXPECT_EQ(seq.SlxChanged(), 1);

  // RCOL without an item selects every column but cannot be read back.
  ASSERT_EQ(seq.SlxSetup("DET.SEQ.SLX.RCOL", 0, "T", nullptr), 0);
  EXPECT_EQ(seq.Slx().rCol, 1023);
  std::string out;
  EXPECT_NE(seq.SlxStatus("DET.SEQ.SLX.RCOL", 0, out, nullptr), 0);
  EXPECT_STREQ(seq.ErrMsg(), "SELEX column index out of range [1,10]");

  struct Bad {
    const char* name;
    int item;
    const char* value;
    const char* error;
  };
  const std::vector<Bad> bad = {
      {"DET.SEQ.SLX.MODE", 0, "roll", "invalid SELEX-mode (roll)"},
      {"DET.SEQ.SLX.DCOL", 11, "T", "SELEX column index out of range [1,10]"},
      {"DET.SEQ.SLX.ROW", 49, "1", "SELEX window index out of range [1,48]"},
      {"DET.SEQ.SLX.ROW", 1, "x", "invalid parameter value"},
      {"DET.SEQ.SLX.ENA", 0, "yes", "invalid parameter value"},
      {"DET.SEQ.SLX.NOSUCH", 0, "T", "invalid keyword"},
  };
  for (const Bad& b : bad) {
    // With no place for the found flag, an unknown keyword is an error.
    EXPECT_NE(seq.SlxSetup(b.name, b.item, b.value, nullptr), 0) << b.name;
    EXPECT_STREQ(seq.ErrMsg(), b.error) << b.name;
  }
  int found = -1;
  // The same unknown keyword with a found flag is no error: the call returns 0 and clears the
  // flag, so a caller can try the name elsewhere.
  EXPECT_EQ(seq.SlxSetup("DET.SEQ.SLX.NOSUCH", 0, "T", &found), 0);
  EXPECT_EQ(found, 0);

  ASSERT_EQ(seq.SlxSetup("DET.SEQ.SLX.CLRWIN", 0, "T", nullptr), 0);
  // Items count from 1, so index 47 is window 48, whose count the NDROW case set to 12.
  EXPECT_EQ(seq.Slx().dRow[47].count, 0);
  EXPECT_EQ(seq.Slx().dCol, 0);
}

TEST_F(SeqSlxKeys, ShiftOutPlacesThePacketInTheImage) {
  struct Case {
    int nbits;
    int msb;
    int lsb;
    int words;  // image words logged
  };
  // The logged words are those the range touches, MSB / 32 - LSB / 32 + 1. For 20 bits, 267 / 32 =
  // 8 and 248 / 32 = 7, so two words; for 64 bits, words 8 down to 6 make three.
  const std::vector<Case> cases = {{8, 263, 256, 1}, {20, 267, 248, 2}, {274, 273, 0, 9}, {64, 271, 208, 3}};
  seq.VerboseLevel(1);
  for (const Case& c : cases) {
    // A shift-out switches SELEX active, so it is switched off first; otherwise the check below
    // would pass on the state left by the case before. The log is emptied so that the word count
    // belongs to this case.
    seq.SlxDisable();
    seq.lines.clear();
    // Nine words hold 288 set bits, more than any case asks for, so bits copied beyond nbits would
    // show up in the image.
    std::vector<int> words(9, -1);  // every bit set
    ASSERT_EQ(seq.ShiftOut(words.data(), c.nbits), 0) << seq.ErrMsg();
    EXPECT_EQ(seq.SlxActive(), 1);
    // Exactly the bits LSB..MSB are set in the image.
    int set = 0;
    // Both start values lie outside 0..287, so the first set bit replaces them.
    int lowest = 999;
    int highest = -1;
    for (int p = 0; p < 288; ++p) {
      // The image holds its most significant word first: bit p is in word 8 - p / 32, so bit 256
      // is bit 0 of word 0.
      if (((seq.ShiftImage()[static_cast<size_t>(8 - p / 32)] >> (p % 32)) & 1u) == 0) continue;
      ++set;
      lowest = std::min(lowest, p);
      highest = std::max(highest, p);
    }
    EXPECT_EQ(set, c.nbits);
    EXPECT_EQ(lowest, c.lsb) << c.nbits;
    EXPECT_EQ(highest, c.msb) << c.nbits;
    const std::string head = "zyndcsSEQ1: shift-RAM (MSB=" + std::to_string(c.msb) + ",LSB=" +
                             std::to_string(c.lsb) + ",N=" + std::to_string(c.nbits) + ") = \n";
    EXPECT_TRUE(seq.Logged(head)) << head;
    EXPECT_EQ(seq.CountLogged("    0x"), c.words) << c.nbits;
  }
  std::vector<int> words(9, 0);
  // There are two limits with their own texts: 280 still fits the nine words but exceeds the
  // 274-bit packet, while 289 exceeds the words themselves. A size of 0 is accepted.
  EXPECT_NE(seq.ShiftOut(words.data(), 280), 0);
  EXPECT_STREQ(seq.ErrMsg(), "shift size out of range [0,274]");
  EXPECT_NE(seq.ShiftOut(words.data(), 289), 0);
  EXPECT_STREQ(seq.ErrMsg(), "shift size out of range [0,288]");
  EXPECT_EQ(seq.ShiftOut(words.data(), 0), 0);
}

}  // namespace
