// One board of the board tree: its identity registers, its link set-up and
// its entry in the information table.
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbNET.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Marks a missing reading, both for boards filled in by Node_ and for those whose temperature
// register could not be read.
constexpr double kNoTemperature = -300.0;
constexpr int kNodeType = 15;
// A serial-number select needs this long before the number can be read.
constexpr long long kSelectSettleUs = 10000;

// Set-up word bits.
constexpr int kSetupLinkShift = 4;
constexpr int kSetupSideLink = 0x40;
constexpr int kSetupOpenEnd = 0x80;

// Model names of the board types with a name of their own.
std::string TypeName(int type, int version) {
  switch (type) {
    case 0:
      return "UNKNOWN";
    case 1:
      return "SEQCB";
    case 2:
      return version == 3 ? "VIDEO-3" : (version == 7 ? "VIDEO-7" : "VIDEO");
    case 3:
      return "SEQCB-II";
    case 4:
      return "CAMHEAD";
    case 5:
      return "ADC32";
    case 6:
      return "CAMHEAD-Z";
    case 7:
      return "IOB";
    case 8:
      return "PWR";
    case 9:
      return "HUB";
    case 10:
      return "TIMING";
    case 11:
      return "AUX";
    case kNodeType:
      return "NODE";
    default:
      // Types 12 to 14 end up here; 12 gives "0xC".
      return zynbFmt("0x%1X", static_cast<unsigned>(type));
  }
}

}  // namespace

zynbBOARD::zynbBOARD() = default;

zynbBOARD::zynbBOARD(zynbIFC* ifc, const zynb_route_t& route, int index) : ifc_(ifc), route_(route), index_(index) {}

zynbBOARD::~zynbBOARD() = default;

// A link number out of range reads as not enabled.
int zynbBOARD::LinkEnabled(int link) const {
  return link >= 0 && link < kDownLinks ? linkEnabled_[static_cast<size_t>(link)] : 0;
}

// The board keeps ownership of the child; nullptr stands for an empty slot as well as a link
// number out of range.
zynbBOARD* zynbBOARD::Child(int link) const {
  return link >= 0 && link < kDownLinks ? child_[static_cast<size_t>(link)].get() : nullptr;
}

// An id of 0x12372 splits into type 2, version 7, major revision 3 and minor revision 0x12, and is
// named "VIDEO-7". info_.id has to be set beforehand.
void zynbBOARD::Decode_() {
  const auto id = static_cast<int>(info_.id);
  info_.type = id & 0xF;
  info_.version = (id >> 4) & 0xF;
  info_.revMajor = (id >> 8) & 0xF;
  info_.revMinor = (id >> 12) & 0xFF;
  info_.name = TypeName(info_.type, info_.version);
}

// Fills the record without touching the interface. The id equals the node type, so Decode_ yields
// version 0 and the name "NODE".
void zynbBOARD::Node_() {
  info_.board = {};
  info_.trans = {};
  info_.backplane = {};
  info_.id = kNodeType;
  info_.date = 0;
  info_.temperature = kNoTemperature;
  Decode_();
}

int zynbBOARD::BoardInfo(int* status, std::string& msg) {
  int statusWord = 0;
  if (status != nullptr) *status = 0;
  if (ifc_ == nullptr) {
    msg = "no interface device";
    return -1;
  }
  // Boards with fewer hops than upLinkChain are described as nodes and not read: with a value of 1
  // the root is a node, while a board one hop away is read. This counts as success, with status 0.
  if (ifc_->upLinkChain > route_.Hops()) {
    Node_();
    return 0;
  }

  // Works on a copy: the register word is appended to address this board's own registers, while
  // route_ must stay the bare path that Enable builds its packets from.
  zynb_route_t regs = route_;
  regs.n = route_.Hops() + 1;
  regs.hop[static_cast<size_t>(route_.Hops())] = kWordRegister;

  // An unreadable register counts as 0 unless the link itself failed.
  bool linkFailed = false;
  auto read = [&](int addr, int* value) {
    *value = 0;
    // A failed read may have left something in *value, hence the second zeroing below. The return
    // value does not tell a refused register from a broken link; callers test linkFailed for that.
    if (ifc_->ReadAddr(regs, addr, value, 1) == 0) return true;
    *value = 0;
    if (ifc_->ErrorState() != 0) linkFailed = true;
    return false;
  };
  auto fail = [&]() {
    msg = ifc_->ErrText();
    return -1;
  };

  int word = 0;
  info_.temperature = read(kRegTemperature, &word) ? zynbMOD::TemperatureOf(word) : kNoTemperature;
  // Tested after each read so that a broken link ends the query at once. info_ may then be partly
  // updated; Collect does not list such a board.
  if (linkFailed) return fail();
  read(kRegId, &word);
  if (linkFailed) return fail();
  info_.id = static_cast<uint32_t>(word);
  read(kRegDate, &word);
  if (linkFailed) return fail();
  info_.date = static_cast<uint32_t>(word);

  // The position in this array is the selector written to the board: 1 for board, 2 for trans, 3
  // for backplane. Reordering it would file the serial numbers under the wrong item.
  zynb_serial_t* const items[] = {&info_.board, &info_.trans, &info_.backplane};
  for (int item = 1; item <= 3; ++item) {
    zynb_serial_t& serial = *items[item - 1];
    serial = {};
    // A refused select with the link intact leaves this serial number at zero and moves on to the
    // next item.
    if (ifc_->WriteAddr(regs, kRegSerialSelect, &item, 1) != 0) {
      if (ifc_->ErrorState() != 0) return fail();
      continue;
    }
    // The wait has to stand between the select and the two reads, which return the number of the
    // item selected last.
    zynbMicroSleep(-1, kSelectSettleUs);
    read(kRegSerialLow, &word);
    if (linkFailed) return fail();
    serial.low = static_cast<uint32_t>(word);
    read(kRegSerialHigh, &word);
    if (linkFailed) return fail();
    serial.high = static_cast<uint32_t>(word);
  }

  read(kRegStatus, &statusWord);
  if (linkFailed) return fail();
  if (status != nullptr) *status = statusWord;
  Decode_();
  return 0;
}

// The low four bits hold the depth counted from 1, the highest down-link in use starts at bit 4,
// and the flags are added on top. One hop with highest link 2 gives 0x22; if down-link 0 is
// enabled but has no child, 0xA2.
int zynbBOARD::SetupWord() const {
  int word = (route_.Hops() + 1) & 0xF;
  word |= highestLink_ << kSetupLinkShift;
  if (route_.Hops() == 0 && ifc_ != nullptr && ifc_->sideLink != 0) word |= kSetupSideLink;
  if (!child_[0] && linkEnabled_[0] != 0) word |= kSetupOpenEnd;
  return word;
}

// Uses ifc_ unchecked; Enable tests it before the first call.
int zynbBOARD::Send_(const std::string& what, const int* words, int count, std::string& msg) {
  if (ifc_->VerboseLevel() > 2) {
    std::string line = "zynbNET: " + what + " ";
    for (int i = 0; i < count; ++i) line += zynbFmt("0x%08x ", static_cast<unsigned>(words[i]));
    ifc_->Verbose("%s\n", line.c_str());
  }
  int result = 0;
  if (ifc_->WriteBuffer(words, count, &result) != 0) {
    msg = ifc_->ErrText();
    return -1;
  }
  return 0;
}

int zynbBOARD::Enable(std::string& msg) {
  if (ifc_ == nullptr) {
    msg = "no interface device";
    return -1;
  }
  // The packet is the path to the board, the command word and the set-up word. It goes out before
  // the children are visited, because their packets travel through this board.
  std::vector<int> packet(route_.hop.begin(), route_.hop.begin() + route_.Hops());
  packet.push_back(kWordCommand);
  packet.push_back(SetupWord());
  if (Send_("setup", packet.data(), static_cast<int>(packet.size()), msg) != 0) return -1;

  for (int link = 0; link < kDownLinks; ++link) {
    const auto slot = static_cast<size_t>(link);
    if (child_[slot]) {
      // The first failure ends the whole walk, with the reason left in msg; boards already set up
      // stay so.
      if (child_[slot]->Enable(msg) != 0) return -1;
    } else if (linkEnabled_[slot] == 0) {
      // A closed link gets a disconnect, addressed one link further than this board. A link that
      // has no child but is still enabled is left alone.
      std::vector<int> off(route_.hop.begin(), route_.hop.begin() + route_.Hops());
      off.push_back(kWordFirstLink + link);
      off.push_back(kWordCommand);
      off.push_back(kCmdDisconnect);
      if (Send_("disconnect", off.data(), static_cast<int>(off.size()), msg) != 0) return -1;
    }
  }
  return 0;
}

// Enters a board before its children. One that cannot be read is left out, yet its children are
// still tried.
void zynbBOARD::Collect(zynb_netinfo_t* table) {
  if (table == nullptr) return;
  // With the table full, boards are no longer queried, which keeps the index below within the
  // arrays.
  if (table->count < zynb_netinfo_t::kMaxBoards) {
    int status = 0;
    std::string msg;
    if (BoardInfo(&status, msg) == 0) {
      const auto at = static_cast<size_t>(table->count++);
      // Stores a pointer, not a copy, so a later BoardInfo call shows through in the table.
      table->info[at] = &info_;
      table->board[at] = index_;
    }
  }
  for (const std::unique_ptr<zynbBOARD>& child : child_) {
    if (child) child->Collect(table);
  }
}
