// The board tree behind one interface.
//
// Front-end boards form a tree: each board has up to three down-links, and
// a link packet finds its board by routing words that say, hop by hop,
// which down-link to pass through (5, 6, 7 for down-links 1, 2, 3; 2
// addresses the board reached; 8 ends the route with a link command for the
// board reached). zynbNET grows the tree from the routes of the modules the
// controller files (Add), tells the interface the shortest route (Skip),
// sends every board its link set-up when the system goes online (Enable)
// and reads the identity registers of every board into a table (Register).
//
// Board numbers: the root board (the first board behind the interface,
// route {2}) is 0; every other board gets the next number when a route
// first passes through it. Routes that lead through the same boards share
// them, so two modules sit on one board exactly when Add returns the same
// number for their routes.
//
// Results: 0 (or a board number) on success, -1 with the reason in the
// caller's message text.
//
// Ownership: a tree owns its boards, a board its subtrees; the interface is
// only used and must outlive the tree. Trees are not copied.
//
// Threads: none; the tree is used by the thread that drives its interface.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "zyn/dfe/zynbRoute.h"

class zynbIFC;

// A 48-bit serial number as the board registers give it.
struct zynb_serial_t {
  uint32_t low = 0;   // bits 0-31
  uint32_t high = 0;  // bits 32-47
};

// The serial number as it is shown: 12 hexadecimal digits ("00A1DEADBEEF"),
// only the 16 low bits of `high` count.
std::string zynbSerialText(uint32_t high, uint32_t low);

// What a board tells about itself (its identity registers).
struct zynb_board_info_t {
  static constexpr size_t kMaxName = 63;

  zynb_serial_t board;           // serial number of the board
  zynb_serial_t trans;           // of its transition module
  zynb_serial_t backplane;       // of the backplane it sits in
  uint32_t id = 0;               // identity word (register 0x1002)
  uint32_t date = 0;             // firmware date word (register 0x1010)
  int type = 0;                  // identity bits 0-3
  int version = 0;               // identity bits 4-7
  int revMajor = 0;              // identity bits 8-11
  int revMinor = 0;              // identity bits 12-19: minor in the low 4 bits, patch in the high 4
  std::string name = "unknown";  // model name of the type
  double temperature = -300.0;   // degrees Celsius; -300 when not available
};

// The boards whose identity could be read, depth first, at most 16.
struct zynb_netinfo_t {
  static constexpr int kMaxBoards = 16;

  int count = 0;
  std::array<const zynb_board_info_t*, kMaxBoards> info{};
  // The board number of each entry, so that a board is found by its number
  // even when the table skips unreadable boards or lists them in another
  // order than they were numbered.
  std::array<int, kMaxBoards> board{};

  // The entry of board number `number`, or null.
  const zynb_board_info_t* Find(int number) const;
};

// One board of the tree.
class zynbBOARD {
 public:
  static constexpr int kDownLinks = 3;

  // Board registers (read on the board's route followed by word 2).
  static constexpr int kRegStatus = 0x1000;
  static constexpr int kRegId = 0x1002;
  static constexpr int kRegSerialLow = 0x1006;
  static constexpr int kRegSerialHigh = 0x1008;
  static constexpr int kRegSerialSelect = 0x100A;  // 1 board, 2 transition module, 3 backplane
  static constexpr int kRegTemperature = 0x100C;
  static constexpr int kRegDate = 0x1010;

  // Routing words.
  static constexpr int kWordRegister = 2;
  static constexpr int kWordFirstLink = 5;  // 5, 6, 7: down-links 1, 2, 3
  static constexpr int kWordCommand = 8;

  // The link command that switches a down-link off.
  static constexpr int kCmdDisconnect = 0x41;

  // The board at the end of `route` (its hops are the routing words that
  // lead to it; the root has none), numbered `index`.
  zynbBOARD(zynbIFC* ifc, const zynb_route_t& route, int index);
  zynbBOARD();
  virtual ~zynbBOARD();
  zynbBOARD(const zynbBOARD&) = delete;
  zynbBOARD& operator=(const zynbBOARD&) = delete;

  // Reads the identity registers into Info() and the status register into
  // `status`. Unreadable registers count as 0 (temperature -300) unless the
  // interface is in its error state, which ends the reading with the
  // interface's text and -1. A board closer to the interface than its
  // up-link chain setting is a routing node without registers: it is
  // described as type 15 "NODE" without any access. "no interface device".
  int BoardInfo(int* status, std::string& msg);

  // Sends the link set-up to this board and then to its subtree (depth
  // first), and a disconnect to every down-link that a route declared the
  // end of the chain. Stops at the first packet that fails (-1, the
  // interface's text). "no interface device".
  int Enable(std::string& msg);

  // Appends this board's information, then that of its subtree, to `table`
  // while it holds fewer than 16 entries; boards whose identity cannot be
  // read are left out.
  void Collect(zynb_netinfo_t* table);

  // The report of this board and then of its subtree (depth first): board
  // number, down-link 1, firmware date, serial numbers, identity,
  // temperature and the status register bit by bit. The identity registers
  // are read anew; a board whose reading fails shows the reason instead.
  // The file form writes to `stream` (standard output when null), the text
  // form appends to `text`.
  void Dump(FILE* stream);
  void Dump(std::string& text);

  // The set-up word of the board's link command: the board's distance from
  // the interface (route length + 1) in bits 0-3, the highest down-link in
  // use in bits 4-5, bit 6 for the root of a side-linked interface, bit 7
  // when down-link 1 leads nowhere but was not switched off.
  int SetupWord() const;

  // ---- the tree ----
  zynbIFC* Dev() const { return ifc_; }
  void Dev(zynbIFC* ifc) { ifc_ = ifc; }
  const zynb_route_t& Route() const { return route_; }
  int Index() const { return index_; }
  // 1..3, or 0 when no route passed through the board.
  int HighestLink() const { return highestLink_; }
  // 1, or 0 once a route ended the chain at down-link `link` (0..2).
  int LinkEnabled(int link) const;
  // The board behind down-link `link` (0..2), or null.
  zynbBOARD* Child(int link) const;
  const zynb_board_info_t& Info() const { return info_; }

 private:
  friend class zynbNET;

  // Sends one link packet; -1 with the interface's text.
  int Send_(const std::string& what, const int* words, int count, std::string& msg);
  void Decode_();
  void Node_();

  zynbIFC* ifc_ = nullptr;
  zynb_route_t route_;
  int index_ = 0;
  int highestLink_ = 0;
  std::array<int, kDownLinks> linkEnabled_{1, 1, 1};
  zynb_board_info_t info_;
  std::array<std::unique_ptr<zynbBOARD>, kDownLinks> child_;
};

class zynbNET {
 public:
  zynbNET();
  explicit zynbNET(zynbIFC* ifc);
  virtual ~zynbNET();
  zynbNET(const zynbNET&) = delete;
  zynbNET& operator=(const zynbNET&) = delete;

  // Adds the boards along `route` and returns the number of the board the
  // route ends at. A route that ends with 8 after at least one down-link
  // marks that last down-link as the end of the chain and drops the boards
  // behind it; it returns the board before the down-link. Failures (nothing
  // is added): "invalid route length (%d)", "last routing header header
  // must be one of {0x2,0x8}", "invalid routing header (%d)".
  int Add(const zynb_route_t& route, std::string& msg);

  // 1 once a route was added.
  int Valid() const { return valid_; }
  // The shortest route length less one over all added routes; -1 before the
  // first Add.
  int Skip() const { return skip_; }

  // Sends the link set-up to every board (nothing when not valid).
  int Enable(std::string& msg);

  // The report of every board (see zynbBOARD::Dump), or "nothing
  // connected!\n" when no route was added. The file form writes to `stream`
  // (standard output when null); the text form replaces `text`.
  void Dump(FILE* stream);
  void Dump(std::string& text);

  // Empties the information table and, when valid, fills it from the tree.
  void Register();
  const zynb_netinfo_t& Info() const { return info_; }

  zynbIFC* Dev() const { return ifc_; }
  const zynbBOARD& Root() const { return root_; }
  zynbBOARD& Root() { return root_; }

 private:
  void Init_();

  zynbBOARD root_;
  zynbIFC* ifc_ = nullptr;
  zynb_netinfo_t info_;
  int nextIndex_ = 1;
  int valid_ = 0;
  int skip_ = -1;
};
