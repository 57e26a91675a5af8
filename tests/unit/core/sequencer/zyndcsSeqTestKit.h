// Helpers of the sequencer-module tests: an interface in simulation mode
// that records every register access (and can force the status word, spoil
// read-backs or refuse a write), a sequencer that keeps its log lines, and
// a fixture that puts both on a simulated board in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbFakeLinkDevice.h"
#include "zynbSimLinkDevice.h"
#include "zynbVirtualClock.h"

namespace seqkit {

struct Access {
  bool write = false;
  int addr = 0;
  std::vector<int> words;  // written words (writes only)
};

struct Rpc {
  int code = 0;
  std::vector<unsigned char> payload;
};

class RecIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;

  std::vector<Access> log;
  std::vector<Rpc> rpcs;
  // Answers to reads of the status word (0x6000) that do not reach the
  // simulator: the queued words one by one, then `status` when it is set.
  std::deque<int> statusSeq;
  std::optional<int> status;
  // Called with every successful read (address as asked, words read).
  std::function<void(int addr, int* data, int count)> spoilRead;
  // A write to this address fails (after being recorded).
  int failWriteAt = -1;
  // Answers procedure calls in place of the interface (may fill the
  // payload); a negative result fails the call with "injected rpc failure".
  std::function<int(int code, unsigned char* payload, unsigned int size)> rpcReply;

  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    log.push_back({false, addr, {}});
    if ((addr & 0x7FFFFFFF) == zyndcsSEQ::kRegCtrl && count == 1 && (!statusSeq.empty() || status)) {
      if (!statusSeq.empty()) {
        data[0] = statusSeq.front();
        statusSeq.pop_front();
      } else {
        data[0] = *status;
      }
      *result = 0;
      return 0;
    }
    const int rc = zynbIFC::ReadAddr(route, addr, data, count, result);
    if (rc == 0 && spoilRead) spoilRead(addr, data, count);
    return rc;
  }

  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    log.push_back({true, addr, std::vector<int>(data, data + count)});
    if (addr == failWriteAt) {
      *result = 0x100;
      return SetErr("injected write failure");
    }
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }

  int RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* st) override {
    const auto* bytes = static_cast<const unsigned char*>(payload);
    rpcs.push_back({code, std::vector<unsigned char>(bytes, bytes + size)});
    if (rpcReply) {
      const int rc = rpcReply(code, static_cast<unsigned char*>(payload), size);
      if (rc < 0) SetErr("injected rpc failure");
      return rc;
    }
    return zynbIFC::RPC(module, channel, code, payload, size, st);
  }

  zynbSIM* Simulator() const { return sim_.get(); }

  void Clear() {
    log.clear();
    rpcs.clear();
  }

  // The writes, in order.
  std::vector<Access> Writes() const {
    std::vector<Access> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out), [](const Access& a) { return a.write; });
    return out;
  }

  // The words written to one address, one entry per write (first word).
  std::vector<int> WordsTo(int addr) const {
    std::vector<int> out;
    for (const Access& a : log) {
      if (a.write && a.addr == addr && !a.words.empty()) out.push_back(a.words[0]);
    }
    return out;
  }

  int ReadsOf(int addr) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const Access& a) {
      return !a.write && (a.addr & 0x7FFFFFFF) == addr;
    }));
  }
};

// A sequencer module that keeps its log lines.
class TestSeq : public zyndcsSEQ {
 public:
  using zyndcsSEQ::zyndcsSEQ;

  std::vector<std::string> lines;

  bool Logged(std::string_view text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
  }
  int CountLogged(std::string_view part) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }

 protected:
  void LogCB(const std::string& text, int /*level*/) override { lines.push_back(text); }
};

// Board identities.
constexpr int kBoardRev3 = 0x00301;     // type 1, revision 3.0.0: no trigger-mode bit
constexpr int kBoardRev563 = 0x36501;   // type 1, revision 5.6.3: bit, no register
constexpr int kBoardRev564 = 0x46501;   // type 1, revision 5.6.4: bit and register
constexpr int kBoardSim = 0x1A501;      // the simulator's own: 5.10.1
constexpr int kBoardType2 = 0x0A702;    // type 2, revision 7.10: bit, no register

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_seq_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes a file and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// True when an executable `name` is on PATH (the interpreter a script
// program needs; its tests skip without it).
inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A sequencer module on the first board of a simulated chain, in virtual time.
class SeqFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
    seq.LogLevel(1);
  }

  // Reopens the interface on the (fake) link device with a simulated board
  // behind it: the module then runs as on hardware (Sim() is 0).
  void UseLinkDevice() {
    ifc.Close();
    ifc.Sim(0);
    adapter = std::make_unique<zynbSimLinkDevice>(device, board);
    ASSERT_EQ(ifc.Open(zynbFakeLinkDevice::kDefaultPath), 0) << ifc.ErrMsg();
    ASSERT_EQ(seq.Sim(), 0);
    ifc.Clear();
  }

  // Gives the simulated board an identity and lets the module read it.
  void Board(int id) {
    ASSERT_EQ(ifc.WriteAddr(zynb_route_t(1), 0x1002, &id, 1), 0) << ifc.ErrMsg();
    ASSERT_EQ(seq.Initialize(), 0) << seq.ErrMsg();
    ifc.Clear();
  }

  // The words of the simulated program RAM (read straight from the board).
  std::vector<int> RamWords(int first, int count) {
    std::vector<int> out(static_cast<size_t>(count), -1);
    EXPECT_EQ(ifc.zynbIFC::ReadAddr(zynb_route_t(1), zyndcsSEQ::kRegPrgRam + first, out.data(), count), 0);
    return out;
  }

  void PokeRam(int word, int value) {
    ASSERT_EQ(ifc.zynbIFC::WriteAddr(zynb_route_t(1), zyndcsSEQ::kRegPrgRam + word, &value, 1), 0);
  }

  zynbScopedVirtualClock clock;
  zynbFakeLinkDevice device;
  zynbSIM board;  // the board behind the fake link device
  std::unique_ptr<zynbSimLinkDevice> adapter;
  RecIfc ifc;
  TestSeq seq{&ifc, zynb_route_t(1)};
};

}  // namespace seqkit
