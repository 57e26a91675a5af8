// The B24 bias board: its channel plan, pairs, default names and nominal
// internal readings. Everything else is the firmware boards' common body.
#include "zyn/core/zyndcsB24.h"

#include <algorithm>

#include "zynb/zynbStr.h"

namespace {

const zyndcsFWBIAS::Plan kB24Plan{
    "zyndcsB24", "core/zyndcs/src/zyndcsB24", "core/zyndcs/src/include/zyn/core/zyndcsB24", zyndcsB24::kChanTable,
    zyndcsB24::kIntNamed, zyndcsB24::kChanTable, 128, 1,
    {110, 140, 148, 161, 170, 180, 192, 207, 231, 243, 252, 270, 278, 291, 301, 306, 327, 334, 347, 372, 578,
     598, 626, 634, 655, 682, 707, 725, 745, 757, 806, 833, 841, 874, 880, 931, 948, 952, 958, 144, 66, 73}};

// The position is the index into intTel_. Nominal_ lists its values in the same order, and Init_
// gives units to entries 12 and 13 by number, so the three have to be changed together.
constexpr const char* kB24IntNames[] = {"-18VA Supply Monitoring (BB)", "+18VA Supply Monitoring (BB)",
                                     "-15VA Supply Monitoring (BB)", "+15VA Supply Monitoring (BB)",
                                     "-18VA Supply Monitoring (PB)", "+18VA Supply Monitoring (PB)",
                                     "-15VA Supply Monitoring (PB)", "+15VA Supply Monitoring (PB)",
                                     "+15VR Reference mod. Supply",  "Positive Driver Supply (36V)",
                                     "Negative Driver Supply (-4V)", "+3V3 Supply Monitoring",
                                     "Reference Supply Current",     "PSU Temperature"};

// Blocks of four entries: first entry, name pattern.
struct Block {
  int first;
  const char* name;
};
constexpr Block kBlocks[] = {{0, "Unipolar_B0_CH%d"},    {4, "Unipolar_B1_CH%d"},  {8, "Unipolar_B2_CH%d"},
                             {12, "Unipolar_B3_CH%d"},   {16, "Unipolar_B4_CH%d"}, {20, "Bipolar_B5_CH%d"},
                             {24, "Unipolar_B0_CH%d_2"}, {28, "Unipolar_B3_CH%d_2"}};

// Channel plan rows: entries [first, last], voltage channel of the first
// entry with the outputs on and off, current channel of the first entry.
struct B24PlanRow {
  int first, last, on, off, current;
};
constexpr B24PlanRow kB24Rows[] = {{0, 3, 0, 64, 8},     {4, 11, 16, 68, 24},  {12, 15, 32, 76, 40},
                             {16, 23, 48, 80, 56}, {24, 27, 4, 64, 12},  {28, 31, 36, 86, 28}};

// The first and last entry of a row both belong to it. An entry that no row covers, such as a
// negative one, gives a null pointer, which ChanV_ and ChanC_ turn into -1.
const B24PlanRow* B24RowOf(int entry) {
  for (const B24PlanRow& r : kB24Rows)
    if (entry >= r.first && entry <= r.last) return &r;
  return nullptr;
}

}  // namespace

zyndcsB24::zyndcsB24(zynbIFC* ifc, const zynb_route_t& route, int dcCount)
    : zyndcsFWBIAS(ifc, route, 0, dcCount, kB24Plan) {
  Init_();
}

zyndcsB24::zyndcsB24(const zynb_route_t& route, int dcCount) : zyndcsB24(nullptr, route, dcCount) {}

// Runs from this class's constructor, after the base is built; virtual calls made inside the base
// constructor would not yet reach the overrides of this class.
void zyndcsB24::Init_() {
  InitFw_();
  DefaultSetup(nullptr);
  // Clears the whole array first, so that readings beyond the named ones hold no leftovers. Units
  // are then set for the current and the temperature; the others keep the default of the type.
  for (zyndcs_itel_t& t : intTel_) t = zyndcs_itel_t{};
  for (size_t k = 0; k < std::size(kB24IntNames); ++k) intTel_[k].name = kB24IntNames[k];
  intTel_[12].unit = std::string("A");
  intTel_[13].unit = std::string("C");
}

// The table must have room for kMaxDC rows; a null table is accepted and nothing is done. Entries
// from 24 up have no DAC channel and count as unused, yet keep a telemetry channel, so they can be
// read but not set.
int zyndcsB24::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  for (int i = 0; i < kMaxDC; ++i) {
    zyndcs_dc_t& e = table[i];
    if (i < ndc_) {
      e.dacChan = i <= 23 ? i : -1;
      e.used = i <= 23 ? 1 : 0;
      e.telChan = i;
    } else {
      e.dacChan = e.telChan = -1;
      e.used = 0;
    }
  }
  return Success();
}

// The voltage channel depends on the output state: entry 6 lies in the row starting at 4 and gives
// 16 + 2 = 18 with the outputs on, 68 + 2 = 70 with them off. Its current channel is 26 in both
// states.
int zyndcsB24::ChanV_(int entry) const {
  const B24PlanRow* r = B24RowOf(entry);
  if (r == nullptr) return -1;
  return (outputEnabled_ != 0 ? r->on : r->off) + entry - r->first;
}

int zyndcsB24::ChanC_(int entry) const {
  const B24PlanRow* r = B24RowOf(entry);
  return r == nullptr ? -1 : r->current + entry - r->first;
}

// A partner of -1 means that the entry stands alone, as entry 5 does. Entry 2 gives partner 26,
// and asking for 26 gives primary 2 and partner 26 again, so both halves lead to the same pair.
void zyndcsB24::Pair_(int entry, int* primary, int* partner) const {
  *primary = entry;
  *partner = -1;
  if ((entry >= 0 && entry <= 3) || (entry >= 16 && entry <= 19)) {
    *partner = entry + (entry <= 3 ? 24 : 12);
  } else if (entry >= 24 && entry <= 27) {
    *primary = entry - 24;
    *partner = entry;
  } else if (entry >= 28 && entry <= 31) {
    *primary = entry - 12;
    *partner = entry;
  }
}

void zyndcsB24::DefaultNames_() {
  for (const Block& b : kBlocks) {
    // The channel number restarts at 0 in each block, so entry 22 becomes "Bipolar_B5_CH2". The
    // test against ndc_ keeps a board with fewer entries from naming rows it does not have.
    for (int k = 0; k < 4 && b.first + k < ndc_; ++k) {
      zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(b.first + k)];
      e.name = zynbFmt(b.name, k);
      // The bipolar block alone gets a negative lower limit here; the other blocks keep the
      // minimum they already had.
      if (b.first == 20) e.minimum = -5.0;
    }
  }
}

const std::vector<double>& zyndcsB24::Nominal_() const {
  static const std::vector<double> nominal{-18, 18, -15, 15, -18, 18, -15, 15, 15, 36, -4, 3, 0, 20};
  return nominal;
}
