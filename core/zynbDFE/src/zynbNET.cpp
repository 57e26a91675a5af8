// The board tree of one interface: growing it from module routes, the
// shortest route, enabling every board's links and the information table.
#include "zyn/dfe/zynbNET.h"

#include "zynb/zynbStr.h"

namespace {

// A word in this range names a down-link; subtracting kWordFirstLink gives its slot in the board's
// arrays.
bool IsLinkWord(int word) {
  return word >= zynbBOARD::kWordFirstLink && word < zynbBOARD::kWordFirstLink + zynbBOARD::kDownLinks;
}

}  // namespace

// Twelve hexadecimal digits, zero-padded, with the upper half of `high` dropped: high 1 and low 2
// give "000100000002".
std::string zynbSerialText(uint32_t high, uint32_t low) { return zynbFmt("%04X%08X", high & 0xFFFFu, low); }

// The result points at the record entered by zynbBOARD::Collect, which lives inside the board
// itself; nullptr means the number is not in the table.
const zynb_board_info_t* zynb_netinfo_t::Find(int number) const {
  for (int i = 0; i < count && i < kMaxBoards; ++i) {
    if (board[static_cast<size_t>(i)] == number) return info[static_cast<size_t>(i)];
  }
  return nullptr;
}

zynbNET::zynbNET() { Init_(); }

zynbNET::zynbNET(zynbIFC* ifc) : ifc_(ifc) { Init_(); }

zynbNET::~zynbNET() = default;

void zynbNET::Init_() {
  // The root has its own index, so boards made by Add are numbered from the next one up.
  nextIndex_ = root_.Index() + 1;
  root_.Dev(ifc_);
  valid_ = 0;
  skip_ = -1;
}

int zynbNET::Add(const zynb_route_t& route, std::string& msg) {
  if (!route.Valid()) {
    msg = zynbFmt("invalid route length (%d)", route.n);
    return -1;
  }
  const int n = route.n;
  const int last = route.hop[static_cast<size_t>(n - 1)];
  if (last != zynbBOARD::kWordRegister && last != zynbBOARD::kWordCommand) {
    msg = "last routing header header must be one of {0x2,0x8}";
    return -1;
  }
  // Every forwarding word is checked before the tree changes, so that a bad
  // route leaves no half-built branch behind.
  for (int i = 0; i < n - 1; ++i) {
    const int word = route.hop[static_cast<size_t>(i)];
    if (!IsLinkWord(word)) {
      msg = zynbFmt("invalid routing header (%d)", word);
      return -1;
    }
  }

  zynbBOARD* board = &root_;
  for (int i = 0; i < n - 1; ++i) {
    const int link = route.hop[static_cast<size_t>(i)] - zynbBOARD::kWordFirstLink;
    const auto slot = static_cast<size_t>(link);
    // Kept as a one-based number, leaving 0 to mean that no down-link is in use.
    if (link + 1 > board->highestLink_) board->highestLink_ = link + 1;
    // A final command word marks the down-link before it as closed: any branch behind it is
    // destroyed, and the index returned is that of the board owning the link.
    if (i == n - 2 && last == zynbBOARD::kWordCommand) {
      // The chain ends behind this down-link.
      board->linkEnabled_[slot] = 0;
      board->child_[slot].reset();
      break;
    }
    // An existing child is reused, so routes with a common beginning share their boards. A new one
    // gets hops 0 to i as its own route.
    if (!board->child_[slot]) {
      zynb_route_t head;
      head.n = i + 1;
      for (int k = 0; k <= i; ++k) head.hop[static_cast<size_t>(k)] = route.hop[static_cast<size_t>(k)];
      board->child_[slot] = std::make_unique<zynbBOARD>(ifc_, head, nextIndex_++);
    }
    board = board->child_[slot].get();
  }

  // Keeps the smallest number of forwarding words among the added routes: routes of 3 and then 2
  // hops give 2, then 1.
  if (valid_ == 0 || n - 1 < skip_) skip_ = n - 1;
  valid_ = 1;
  return board->Index();
}

int zynbNET::Enable(std::string& msg) {
  if (valid_ == 0) return 0;
  return root_.Enable(msg);
}

void zynbNET::Register() {
  // The table holds pointers into the boards, so it must be rebuilt after an Add that removes a
  // branch.
  info_ = zynb_netinfo_t{};
  if (valid_ != 0) root_.Collect(&info_);
}
