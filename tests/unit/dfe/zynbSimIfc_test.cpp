// The simulator behind an interface, reached both ways the transfers can
// go: in simulation mode (the interface drives the simulator in-process)
// and through the (fake) link device with the simulator plugged in.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbResult.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbDfeTestKit.h"
#include "zynbFakeLinkDevice.h"
#include "zynbSimLinkDevice.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

// An interface that shows the simulator it drives in simulation mode.
class SimIfc : public zynbIFC {
 public:
  // Hands out a plain pointer into the smart pointer the interface holds. It is null while there
  // is no simulator, and a kept copy must not be used after Close, Sim(0) or another Open.
  zynbSIM* Simulator() const { return sim_.get(); }
};

struct Path {
  const char* name;
  bool device;
  // A refusal reaches the caller as an invalid address in simulation mode but as an I/O error
  // through the device, so tests compare with this instead of a fixed code.
  int refused;  // result of an access the board refuses
};

// googletest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure output, so it has to stay in the namespace of Path.
void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

const Path kSimPath{"simulation", false, ZYNB_RES_INVALID_ADDRESS};
const Path kDevicePath{"device", true, ZYNB_RES_IO_ERROR};

class SimIfcTest : public testing::TestWithParam<Path> {
 protected:
  // The listener and, on the device path, the adapter are in place before Open. In simulation mode
  // the interface drives a simulator of its own, and the fixture's sim_ stays idle.
  void SetUp() override {
    ifc_.listener = &rec_;
    if (GetParam().device) {
      adapter_ = std::make_unique<zynbSimLinkDevice>(device_, sim_);
      ASSERT_EQ(ifc_.Open(zynbFakeLinkDevice::kDefaultPath), 0) << ifc_.ErrMsg();
    } else {
      ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    }
  }

  // Drops the return value of ReadAddr; callers judge success by *result. The preset -1 keeps a
  // read that delivers nothing from passing for a register that holds 0.
  int Read1(const zynb_route_t& route, int addr, int* result) {
    int value = -1;
    ifc_.ReadAddr(route, addr, &value, 1, result);
    return value;
  }
  int WriteWords(const zynb_route_t& route, int addr, std::vector<int> data) {
    int result = -1;
    ifc_.WriteAddr(route, addr, data.data(), static_cast<int>(data.size()), &result);
    return result;
  }
  // The link set-up of a chain of two boards.
  void BuildChainOfTwo() {
    int result = -1;
    const std::vector<int> first{8, 0x11};
    ASSERT_EQ(ifc_.WriteBuffer(first.data(), 2, &result), 0) << ifc_.ErrMsg();
    // The leading 5 is the same hop that Hops({5, 2}) takes past the first board, so the first
    // board's set-up has to go out before this one.
    const std::vector<int> second{5, 8, 0x12};
    ASSERT_EQ(ifc_.WriteBuffer(second.data(), 3, &result), 0) << ifc_.ErrMsg();
  }

  // Members are destroyed in reverse order: the interface goes first, while its listener, the
  // adapter, the device and the clock still exist. Keep the clock first and the interface last.
  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  zynbSIM sim_;  // the board chain behind the fake device
  std::unique_ptr<zynbSimLinkDevice> adapter_;
  RecordingListener rec_;
  SimIfc ifc_;
};

INSTANTIATE_TEST_SUITE_P(Paths, SimIfcTest, testing::Values(kSimPath, kDevicePath),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

TEST_P(SimIfcTest, FirstBoardAnswersItsIdentity) {
  int result = -1;
  EXPECT_EQ(Read1(Hops({2}), 0x1002, &result), zynbSIM::kIdWord);
  EXPECT_EQ(result, ZYNB_RES_OK);
  EXPECT_EQ(ifc_.ErrorState(), 0);
}

TEST_P(SimIfcTest, SecondBoardAnswersOnlyAfterTheLinkSetUp) {
  int result = -1;
  Read1(Hops({5, 2}), 0x1002, &result);
  EXPECT_EQ(result, GetParam().refused);
  // Comparing find with 0 demands that the message starts with this text, not merely contains it.
  EXPECT_EQ(std::string(ifc_.ErrMsg()).find(GetParam().device ? "write error" : "invalid address on module"), 0u)
      << ifc_.ErrMsg();

  BuildChainOfTwo();
  EXPECT_EQ(Read1(Hops({5, 2}), 0x1002, &result), zynbSIM::kIdWord);
  EXPECT_EQ(result, ZYNB_RES_OK);
  EXPECT_EQ(Read1(Hops({5, 2}), 0x1008, &result), 2);  // its position
}

TEST_P(SimIfcTest, RegisterNoBoardHasIsAnInvalidAddress) {
  int result = -1;
  Read1(Hops({2}), 0x7777, &result);
  EXPECT_EQ(result, GetParam().refused);
  EXPECT_EQ(WriteWords(Hops({2}), 0x7777, {1}), GetParam().refused);
  // A long read that runs off the end of the program memories: the chunks
  // inside arrive, the first outside is refused.
  std::vector<int> many(5000, -1);
  EXPECT_EQ(ifc_.ReadAddr(Hops({2}), 0x5700, many.data(), 5000, &result), -1);
  // 0x5700 + 255 = 0x57FF is the last program memory word. It reads 0 in place of the preset -1,
  // which proves that the words before the refusal were delivered.
  EXPECT_EQ(many[255], 0);
  if (!GetParam().device) {
    EXPECT_EQ(result, ZYNB_RES_INVALID_ADDRESS);
    EXPECT_EQ(std::string(ifc_.ErrMsg()), "invalid address on module");
  }
  EXPECT_EQ(Read1(Hops({2}), 0x1002, &result), zynbSIM::kIdWord);
}

TEST_P(SimIfcTest, TwoWordWriteToTheDacControlIsRefusedButActs) {
  EXPECT_EQ(WriteWords(Hops({2}), 0x8001, {1, 1}), GetParam().refused);
  if (!GetParam().device) {
    EXPECT_EQ(std::string(ifc_.ErrMsg()), "invalid address on module");
    // A refused address leaves the error state at 0 and the listener without an error, unlike a
    // time-out, which raises both.
    EXPECT_EQ(ifc_.ErrorState(), 0);
    EXPECT_TRUE(rec_.errors.empty());
  }
  int result = -1;
  // Bit 30 of 0x1000 shows the output enable, so the first of the two words took effect although
  // the access was refused.
  EXPECT_EQ(Read1(Hops({2}), 0x1000, &result) & 0x40000000, 0x40000000);
}

TEST_P(SimIfcTest, DacCodeRoundTripsThroughTheAdc) {
  ASSERT_EQ(WriteWords(Hops({2}), 0x8000, {(3 << 16) | 1000}), ZYNB_RES_OK) << ifc_.ErrMsg();
  // Writing 0xA000 selects the channel that the next read of 0xA000 converts, so the select has to
  // come before the read.
  ASSERT_EQ(WriteWords(Hops({2}), 0xA000, {3}), ZYNB_RES_OK) << ifc_.ErrMsg();
  int result = -1;
  EXPECT_EQ(Read1(Hops({2}), 0xA000, &result), 4125);
  EXPECT_EQ(result, ZYNB_RES_OK);
}

TEST_P(SimIfcTest, AddressNoBoardAnswersTimesOutWithTheLinkTimeOut) {
  ASSERT_EQ(ifc_.Timeout(2), 0);
  int result = -1;
  Read1(Hops({2}), 0x100, &result);
  EXPECT_EQ(result, ZYNB_RES_IO_ERROR | ZYNB_RES_IO_TIMEOUT);
  if (!GetParam().device) {
    EXPECT_EQ(std::string(ifc_.ErrMsg()), "module i/o-error - timeout");
  }
  // The 2 s link time-out passes as exactly 2000000 virtual microseconds, so a second wait or a
  // retry that also timed out would show up here.
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 2000000);
  EXPECT_EQ(ifc_.ErrorState(), 1);
  EXPECT_EQ(rec_.errors.size(), 1u);
  // The link keeps working.
  EXPECT_EQ(Read1(Hops({2}), 0x1002, &result), zynbSIM::kIdWord);
}

TEST_P(SimIfcTest, LongTransfersGoInChunksAndComeBackWhole) {
  std::vector<int> data(300);
  // Each word differs from the others, from 1 up to 299 * 7 + 1 = 2094, so a swapped, repeated or
  // dropped chunk cannot compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 7 + 1);
  ASSERT_EQ(WriteWords(Hops({2}), 0x4800, data), ZYNB_RES_OK) << ifc_.ErrMsg();
  std::vector<int> back(300, -1);
  int result = -1;
  ASSERT_EQ(ifc_.ReadAddr(Hops({2}), 0x4800, back.data(), 300, &result), 0) << ifc_.ErrMsg();
  EXPECT_EQ(back, data);
}

TEST_P(SimIfcTest, InterfaceResetDropsTheChain) {
  BuildChainOfTwo();
  int result = -1;
  ASSERT_EQ(Read1(Hops({5, 2}), 0x1002, &result), zynbSIM::kIdWord);
  ASSERT_EQ(ifc_.Reset(), 0) << ifc_.ErrMsg();
  Read1(Hops({5, 2}), 0x1002, &result);
  EXPECT_EQ(result, GetParam().refused);
}

TEST_P(SimIfcTest, SequencerTimingRunsInVirtualTime) {
  // The two times travel as the bit patterns of floats. All three words go in one write, since the
  // board takes a shorter block at 0x0400 as incomplete.
  ASSERT_EQ(WriteWords(Hops({2}), 0x0400, {std::bit_cast<int>(3.0f), std::bit_cast<int>(0.5f), 0}), ZYNB_RES_OK);
  ASSERT_EQ(WriteWords(Hops({2}), 0x4000, {0x10000000}), ZYNB_RES_OK);
  // Writing 1 starts the sequencer, so timing and program are loaded first. Bit 1 of the same
  // register then reads as set while it runs.
  ASSERT_EQ(WriteWords(Hops({2}), 0x6000, {1}), ZYNB_RES_OK);
  int result = -1;
  EXPECT_EQ(Read1(Hops({2}), 0x6000, &result) & 0x2, 0x2);
  // One microsecond more than the 3.0 s loaded above, after which the status is back at its idle
  // value 0x40.
  clock_->Advance(3000001);
  EXPECT_EQ(Read1(Hops({2}), 0x6000, &result), 0x40);
}

TEST(SimIfc, SimulationModeWiresTheSimulatorToTheInterface) {
  zynbScopedVirtualClock clock;
  RecordingListener rec;
  SimIfc ifc;
  ifc.listener = &rec;
  ifc.VerboseLevel(3);
  ifc.LogLevel(1);
  ifc.DefaultTimeout(4);
  ASSERT_EQ(ifc.Open("/dev/zyn0_com -sim"), 0) << ifc.ErrMsg();
  zynbSIM* sim = ifc.Simulator();
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->Root(), sim);
  EXPECT_EQ(sim->Listener(), &rec);
  // The simulator's levels sit two below those of its interface: verbose 3 becomes 1 and log 1
  // becomes -1.
  EXPECT_EQ(sim->VerboseLevel(), 1);
  EXPECT_EQ(sim->LogLevel(), -1);
  EXPECT_EQ(sim->Timeout(), 4);

  int value = 0;
  ASSERT_EQ(ifc.ReadAddr(0x1002, &value, 1), 0);
  EXPECT_TRUE(rec.Saw("zynbSIM: read from addr = 0x00001002, size = 1\n"));

  // A time-out changed after Open is passed on to the running simulator too, not just the default
  // taken over at Open.
  ASSERT_EQ(ifc.Timeout(9), 0);
  EXPECT_EQ(sim->Timeout(), 9);
  ASSERT_EQ(ifc.Close(), 0);
  EXPECT_EQ(ifc.Simulator(), nullptr);

  // Switching simulation on prepares a simulator; the next open makes a
  // fresh one.
  SimIfc other;
  ASSERT_EQ(other.Sim(1), 0);
  EXPECT_NE(other.Simulator(), nullptr);
  ASSERT_EQ(other.Open(), 0) << other.ErrMsg();
  EXPECT_NE(other.Simulator(), nullptr);
  ASSERT_EQ(other.Sim(0), 0);
  EXPECT_EQ(other.Simulator(), nullptr);
}

TEST(SimIfc, OnlineReadsTheSimulatedInterfaceCard) {
  zynbScopedVirtualClock clock;
  SimIfc ifc;
  ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
  ASSERT_EQ(ifc.Online(), 0) << ifc.ErrMsg();
  EXPECT_EQ(ifc.SerialLow(), 0x12345678);
  EXPECT_EQ(ifc.SerialHigh(), 0xABCD);
  EXPECT_EQ(ifc.VersionWord(), 0x0001123A);

  // Interface registers are words of the simulator's arrays.
  int result = -1;
  const int code = 3;
  ASSERT_EQ(ifc.WriteAddr(Hops({11}), 200, &code, 1, &result), 0) << ifc.ErrMsg();
  // Interface registers are addressed in bytes and stored as 32-bit words: address 200 is word 200
  // / 4 = 50, and 0x10 below is word 4.
  EXPECT_EQ(ifc.Simulator()->LocalRegs()[50], 3);
  EXPECT_EQ(ifc.SetupCode(), 3);
  const int cfg = 0x55;
  ASSERT_EQ(ifc.WriteAddr(Hops({10}), 0x10, &cfg, 1, &result), 0) << ifc.ErrMsg();
  EXPECT_EQ(ifc.Simulator()->CfgRegs()[4], 0x55);
  int value = 0;
  ASSERT_EQ(ifc.ReadAddr(Hops({11}), 0x14, &value, 1, &result), 0) << ifc.ErrMsg();
  EXPECT_EQ(value, 0x1000);
  // 0x15 is not a multiple of 4 and so names no whole word; the access fails, while 0x14 just
  // before it succeeds.
  EXPECT_EQ(ifc.ReadAddr(Hops({11}), 0x15, &value, 1, &result), -1);
  EXPECT_EQ(std::string(ifc.ErrMsg()), "ioctl error - invalid address");
}

}  // namespace
