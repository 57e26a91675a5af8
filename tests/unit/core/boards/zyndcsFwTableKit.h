// One table of firmware-board cases, two back ends: each row builds a board
// (B24, C20B20 or C24, not simulated, at a protocol level) on an interface
// whose firmware is a module model of the stand-in front-end server, sets
// the firmware's state, runs one action on the board and checks what the
// firmware received (procedure codes and request payload bytes, register
// writes), the action's result and the state of board and firmware after.
//
// Back ends:
//   Double  the procedure interface double answering from the model
//   Tcp     the second-generation client (zynbIFC2) on 127.0.0.1 and the
//           stand-in front-end server holding the model, so every payload
//           crosses the wire protocol both ways
// The board sits on route 2 (module 1); the stand-in has two boards, the
// model on module 1 only.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsB24.h"
#include "zyn/core/zyndcsC20B20.h"
#include "zyn/core/zyndcsC24.h"
#include "zyn/dfe/zynbIFC2.h"
#include "zynbFe2Fw.h"
#include "zynbFe2Srv.h"
#include "zynbFwModelIfc.h"
#include "zynbVirtualClock.h"

namespace zyndcs_fw_table {

constexpr int kModule = 1;
inline const zynb_route_t kRoute{kModule + 1};

// A register write as the board's module received it.
struct Write {
  int addr;
  std::vector<int> words;
  bool operator==(const Write&) const = default;
};

class BackEnd {
 public:
  virtual ~BackEnd() = default;
  // Puts `model` behind a connected, not simulated interface at protocol
  // `level`; the interface lives as long as the back end.
  virtual zynbIFC& Start(std::unique_ptr<zynbFE2FW> model, int level) = 0;
  // Runs `use` on the model (under the server's lock over TCP).
  virtual void Use(const std::function<void(zynbFE2FW&)>& use) = 0;
  // Register writes that reached the board's module since Start.
  virtual std::vector<Write> Writes() = 0;
};

class DoubleEnd : public BackEnd {
 public:
  zynbIFC& Start(std::unique_ptr<zynbFE2FW> model, int level) override {
    ifc_ = std::make_unique<zynbFwModelIfc>(kModule, std::move(model));
    ifc_->Level(level);
    return *ifc_;
  }
  void Use(const std::function<void(zynbFE2FW&)>& use) override {
    use(static_cast<zynbFE2FW&>(ifc_->Model()));
  }
  std::vector<Write> Writes() override {
    std::vector<Write> out;
    for (const auto& w : ifc_->writes) out.push_back({w.addr, w.words});
    return out;
  }

 private:
  std::unique_ptr<zynbFwModelIfc> ifc_;
};

class TcpEnd : public BackEnd {
 public:
  zynbIFC& Start(std::unique_ptr<zynbFE2FW> model, int level) override {
    std::string error;
    EXPECT_EQ(srv_.Start(0, 2, error), 0) << error;
    srv_.SetModel(kModule, std::move(model));
    ifc_.keepAlive = 0;
    ifc_.protocol = level;
    const std::string address = "127.0.0.1:" + std::to_string(srv_.Port());
    EXPECT_EQ(ifc_.Open(address.c_str()), 0) << ifc_.ErrMsg();
    srv_.ClearLog();
    return ifc_;
  }
  void Use(const std::function<void(zynbFE2FW&)>& use) override {
    EXPECT_TRUE(srv_.WithModel<zynbFE2FW>(kModule, use));
  }
  std::vector<Write> Writes() override {
    std::vector<Write> out;
    for (const auto& r : srv_.Requests()) {
      if (r.words.size() < 4 || r.words[2] != zynbIFC2::kOpWrite || static_cast<int>(r.words[1] >> 24) != kModule)
        continue;
      out.push_back({static_cast<int>(r.words[1] & 0xFFFFFF), std::vector<int>(r.words.begin() + 4, r.words.end())});
    }
    return out;
  }
  zynbFE2SRV& Server() { return srv_; }

 private:
  zynbFE2SRV srv_;
  zynbIFC2 ifc_;
};

enum class End { Double, Tcp };
inline std::unique_ptr<BackEnd> MakeEnd(End end) {
  if (end == End::Tcp) return std::make_unique<TcpEnd>();
  return std::make_unique<DoubleEnd>();
}
inline std::string EndName(const testing::TestParamInfo<End>& info) {
  return info.param == End::Tcp ? "Tcp" : "Double";
}
inline void PrintTo(End end, std::ostream* os) { *os << (end == End::Tcp ? "Tcp" : "Double"); }

// A 32-bit payload item: an int or an IEEE single float.
struct Item {
  uint32_t bits;
  Item(int v) : bits(static_cast<uint32_t>(v)) {}  // NOLINT: items are written as plain numbers
  Item(float v) : bits(std::bit_cast<uint32_t>(v)) {}  // NOLINT
};

// A request payload of `size` bytes: the items from byte 0 (little-endian,
// the byte order of the payloads here), zero after them.
inline std::vector<unsigned char> Payload(size_t size, std::initializer_list<Item> items = {}) {
  std::vector<unsigned char> out(size, 0);
  size_t at = 0;
  for (const Item& item : items) {
    for (int b = 0; b < 4; ++b, ++at) {
      if (at < size) out[at] = static_cast<unsigned char>(item.bits >> (8 * b));
    }
  }
  return out;
}

struct Sent {
  int code;
  std::vector<unsigned char> payload;
};

enum class Kind { B24, C20B20, C24 };

struct Row {
  const char* what;
  Kind kind;
  int dc;     // DC entries (B24, C20B20)
  int level;  // protocol level of the interface
  std::function<void(zynbFE2FW&)> firmware;       // the firmware's state before the action
  std::function<int(zyndcsFWBIAS&)> act;          // the action; its result
  std::string error;                              // empty: succeeds; else a part of ErrMsg()
  std::vector<Sent> sent;                         // the procedures the firmware got, in order
  std::vector<Write> writes;                      // the register writes
  // Board and firmware after the action; it runs while the stand-in holds
  // its lock, so it reads state and calls nothing that reaches the board.
  std::function<void(zyndcsFWBIAS&, zynbFE2FW&)> check;
};

// C24 forms of a row's functions.
inline std::function<void(zynbFE2FW&)> C24Fw(std::function<void(zynbFE2C24&)> f) {
  return [f](zynbFE2FW& m) { f(static_cast<zynbFE2C24&>(m)); };
}
inline std::function<int(zyndcsFWBIAS&)> C24Act(std::function<int(zyndcsC24&)> f) {
  return [f](zyndcsFWBIAS& b) { return f(static_cast<zyndcsC24&>(b)); };
}
inline std::function<void(zyndcsFWBIAS&, zynbFE2FW&)> C24Check(std::function<void(zyndcsC24&, zynbFE2C24&)> f) {
  return [f](zyndcsFWBIAS& b, zynbFE2FW& m) { f(static_cast<zyndcsC24&>(b), static_cast<zynbFE2C24&>(m)); };
}

inline std::unique_ptr<zynbFE2FW> MakeModel(Kind kind) {
  switch (kind) {
    case Kind::B24: return std::make_unique<zynbFE2FW>(zynbFE2FW::Board::B24);
    case Kind::C20B20: return std::make_unique<zynbFE2FW>(zynbFE2FW::Board::C20B20);
    case Kind::C24: return std::make_unique<zynbFE2C24>();
  }
  return nullptr;
}

inline std::unique_ptr<zyndcsFWBIAS> MakeBoard(Kind kind, zynbIFC& ifc, int dc) {
  switch (kind) {
    case Kind::B24: return std::make_unique<zyndcsB24>(&ifc, kRoute, dc);
    case Kind::C20B20: return std::make_unique<zyndcsC20B20>(&ifc, kRoute, 0, dc);
    case Kind::C24: return std::make_unique<zyndcsC24>(&ifc, kRoute);
  }
  return nullptr;
}

// Runs every row on a fresh back end of kind `end`.
inline void RunRows(End end, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    zynbScopedVirtualClock clock;
    const std::unique_ptr<BackEnd> back = MakeEnd(end);
    std::unique_ptr<zynbFE2FW> model = MakeModel(row.kind);
    if (row.firmware) row.firmware(*model);
    zynbIFC& ifc = back->Start(std::move(model), row.level);
    ASSERT_EQ(ifc.Connected(), 1);
    const std::unique_ptr<zyndcsFWBIAS> board = MakeBoard(row.kind, ifc, row.dc);
    back->Use([](zynbFE2FW& m) { m.journal.clear(); });
    const int result = row.act(*board);
    if (row.error.empty()) {
      EXPECT_EQ(result, 0) << board->ErrMsg();
    } else {
      EXPECT_NE(result, 0);
      EXPECT_NE(std::string(board->ErrMsg()).find(row.error), std::string::npos) << board->ErrMsg();
    }
    back->Use([&](zynbFE2FW& m) {
      std::vector<int> codes, want;
      for (const auto& c : m.journal) codes.push_back(c.code);
      for (const auto& s : row.sent) want.push_back(s.code);
      EXPECT_EQ(codes, want);
      for (size_t i = 0; i < m.journal.size() && i < row.sent.size(); ++i) {
        EXPECT_EQ(m.journal[i].channel, zynbFE2FW::kChannel);
        EXPECT_EQ(m.journal[i].payload, row.sent[i].payload) << "procedure " << i;
      }
      if (row.check) row.check(*board, m);
    });
    EXPECT_EQ(back->Writes(), row.writes);
  }
}

}  // namespace zyndcs_fw_table
