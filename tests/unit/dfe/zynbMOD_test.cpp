// The module object: routes and board numbers, ownership of the interface,
// register access on the route with its texts and trace, procedure calls,
// identity and temperature.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynbDfeTestKit.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

using ModuleWords = std::vector<uint32_t>;

// A route built from a count n holds n-1 fives and a closing 2, with the rest of the table zero,
// so it reaches board n-1: three hops give 5, 5, 2 and board 2. The table holds 16 hops. A count
// of 17 yields an empty route, and an empty route has board -1.
TEST(Route, DefaultRoutesAndBoardNumbers) {
  const zynb_route_t one(1);
  EXPECT_EQ(one.n, 1);
  EXPECT_EQ(one.hop[0], 2);
  const zynb_route_t three(3);
  EXPECT_EQ(three.n, 3);
  EXPECT_EQ((std::vector<int>(three.hop.begin(), three.hop.begin() + 4)), (std::vector<int>{5, 5, 2, 0}));
  EXPECT_EQ(three.Board(), 2);
  EXPECT_EQ(zynb_route_t(16).Board(), 15);
  EXPECT_EQ(zynb_route_t().Board(), -1);
  EXPECT_EQ(zynb_route_t(17).n, 0);

  // A hop count beyond the table survives a copy, so that it can be refused.
  zynb_route_t tooLong = zynb_route_t(16);
  // The constructor would turn 17 into an empty route, so the count is set directly on the field.
  tooLong.n = 17;
  const zynb_route_t copy(tooLong);
  EXPECT_EQ(copy.n, 17);
  // Hops() is the count limited to the 16 table entries, so a loop over the hops stays inside the
  // table even when n does not.
  EXPECT_EQ(copy.Hops(), 16);
  EXPECT_FALSE(copy.Valid());
  EXPECT_EQ(copy.Board(), -1);
  zynb_route_t assigned(2);
  assigned = tooLong;
  EXPECT_EQ(assigned.n, 17);
}

// A listener and verbose level on the interface a module owns, so that the
// test sees when that interface is destroyed.
void Watch(zynbIFC* ifc, RecordingListener& rec) {
  // The message that Destroyed() looks for arrives while the interface is being destroyed, so the
  // listener must outlive it. The tests declare rec before the module for that reason.
  ifc->listener = &rec;
  ifc->VerboseLevel(1);
}

bool Destroyed(const RecordingListener& rec) { return rec.Saw("zynbIFC: down\n"); }

TEST(Module, OwnsTheInterfaceItCreated) {
  RecordingListener rec;
  {
    // The inner block ends the module's life before the check behind it, so the interface must
    // have gone down with the module.
    zynbMOD mod(zynb_route_t(3));
    ASSERT_NE(mod.Dev(), nullptr);
    EXPECT_EQ(mod.OwnsDev(), 1);
    EXPECT_EQ(mod.Dev()->Name(), "/dev/zyn0_com");
    EXPECT_EQ(mod.Board(), 2);
    EXPECT_EQ(mod.Route().n, 3);
    Watch(mod.Dev(), rec);
  }
  EXPECT_TRUE(Destroyed(rec));

  zynbIFC shared;
  {
    zynbMOD given(&shared, zynb_route_t(1));
    EXPECT_EQ(given.Dev(), &shared);
    EXPECT_EQ(given.OwnsDev(), 0);
    // A null interface is treated like none given: the module creates one of its own and owns it.
    zynbMOD null(nullptr, zynb_route_t(1));
    EXPECT_NE(null.Dev(), nullptr);
    EXPECT_EQ(null.OwnsDev(), 1);
  }
  shared.listener = &rec;  // still usable after its module is gone
  EXPECT_EQ(shared.Connected(), 0);
}

TEST(Module, DevReplacesAndDeletesAnOwnedInterface) {
  RecordingListener rec;
  zynbIFC other;
  zynbMOD mod(zynb_route_t(2));
  Watch(mod.Dev(), rec);

  mod.Dev(mod.Dev());  // handing back its own interface keeps it
  EXPECT_EQ(mod.OwnsDev(), 1);
  EXPECT_FALSE(Destroyed(rec));

  // Replacing the interface deletes the owned one at once. The new one belongs to the caller, here
  // a local variable, so the module must not count it as owned or it would delete an object that
  // is not on the heap.
  mod.Dev(&other);
  EXPECT_TRUE(Destroyed(rec));
  EXPECT_EQ(mod.Dev(), &other);
  EXPECT_EQ(mod.OwnsDev(), 0);
}

TEST(Module, CopiesNeverOwnTheInterface) {
  RecordingListener rec;
  // Held by pointer so that the test can end the module at a chosen point, by reset() further
  // down.
  auto original = std::make_unique<zynbMOD>(zynb_route_t(3));
  original->Name("cldc");
  original->ModuleId(0x10002);
  original->Fits(0);
  Watch(original->Dev(), rec);
  {
    // The copy shares the interface pointer but not the ownership. If it owned it too, the end of
    // this block would delete the interface while the original still uses it.
    const zynbMOD copy(*original);
    EXPECT_EQ(copy.Dev(), original->Dev());
    EXPECT_EQ(copy.OwnsDev(), 0);
    EXPECT_EQ(copy.Name(), "cldc");
    EXPECT_EQ(copy.ModuleId(), 0x10002);
    EXPECT_EQ(copy.Fits(), 0);
    EXPECT_EQ(copy.Board(), 2);
  }
  EXPECT_FALSE(Destroyed(rec));

  // Assigned another module, the target keeps the interface it created alive
  // until it is destroyed itself.
  zynbIFC other;
  const zynbMOD source(&other, zynb_route_t(1));
  *original = source;
  EXPECT_EQ(original->Dev(), &other);
  // OwnsDev() speaks of the current interface only. It is 0 here although the module still holds
  // the one it created, which goes down at the reset() below.
  EXPECT_EQ(original->OwnsDev(), 0);
  EXPECT_EQ(original->Board(), 0);
  EXPECT_FALSE(Destroyed(rec));
  original.reset();
  EXPECT_TRUE(Destroyed(rec));
}

TEST(Module, WithoutAnInterface) {
  zynbMOD mod(zynb_route_t(2));
  // Setting a null interface leaves the module with none, unlike passing null to the constructor,
  // which creates one.
  mod.Dev(nullptr);
  EXPECT_EQ(mod.Sim(), 1);
  EXPECT_EQ(mod.BackPlane(), 0);
  EXPECT_EQ(mod.Connected(), 0);

  int word = 0;
  // Reads and writes fail with slightly different texts, the write's ending in "specified"; the
  // 64-bit calls use the same pair.
  EXPECT_EQ(mod.ReadAddr(0x1000, &word, 1), mod.Failure());
  EXPECT_STREQ(mod.ErrMsg(), "no i/o-device");
  EXPECT_EQ(mod.WriteAddr(0x1000, &word, 1), mod.Failure());
  EXPECT_STREQ(mod.ErrMsg(), "no i/o-device specified");
  unsigned long wide = 0;
  EXPECT_EQ(mod.ReadAddr64(0x1000, &wide, 1), mod.Failure());
  EXPECT_STREQ(mod.ErrMsg(), "no i/o-device");
  EXPECT_EQ(mod.WriteAddr64(0x1000, &wide, 1), mod.Failure());
  EXPECT_STREQ(mod.ErrMsg(), "no i/o-device specified");
  EXPECT_EQ(mod.RPC(0, 1, nullptr, 0, nullptr), -1);
  EXPECT_STREQ(mod.ErrMsg(), "no i/o-device");
  EXPECT_EQ(mod.RpcCopy(&word, &word, 4, 1), mod.Failure());
  EXPECT_EQ(mod.Initialize(), mod.Failure());
  EXPECT_STREQ(mod.ErrMsg(), "no i/o-device");
  double celsius = 0;
  EXPECT_EQ(mod.Temperature(&celsius), mod.Failure());
  mod.ErrState("ignored", 1);  // nobody to tell
}

TEST(Module, QueriesFollowTheInterface) {
  zynbIFC ifc;
  ifc.backPlane = 3;
  zynbMOD mod(&ifc, zynb_route_t(1));
  EXPECT_EQ(mod.BackPlane(), 3);
  // An interface that is not yet open reports no simulation, whereas a module without any
  // interface reports 1.
  EXPECT_EQ(mod.Sim(), 0);
  EXPECT_EQ(mod.Connected(), 0);
  // The module asks its interface at each query, so a change made on the interface shows at once.
  ifc.Sim(1);
  EXPECT_EQ(mod.Sim(), 1);
  // Default hooks.
  EXPECT_EQ(mod.CkAddrCB(0x1000, nullptr, 0), mod.Success());
  EXPECT_EQ(mod.Reset(), 0);
  EXPECT_EQ(mod.Disable(), mod.Success());
  EXPECT_EQ(mod.Enable(1), mod.Success());
}

TEST(Module, ErrStateNamesTheModule) {
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  zynbMOD mod(&ifc, zynb_route_t(2));
  // The report goes to the interface's listener together with the module and interface it came
  // from, which lets one listener tell several modules apart.
  mod.ErrState("shutter stuck", 17);
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0].text, "shutter stuck");
  EXPECT_EQ(rec.errors[0].id, 17);
  EXPECT_EQ(rec.errors[0].module, &mod);
  EXPECT_EQ(rec.errors[0].ifc, &ifc);
}

TEST(Module, TemperatureOfRawWords) {
  struct Case {
    uint32_t word;
    double celsius;
  };
  // A top byte of 0xB1 marks a digital reading: the low 16 bits as a signed number, limited to
  // -880..2000, in sixteenths of a degree. 0x0190 is 400, and 400/16 is 25.0. Other words are
  // analog: the low 10 bits times 503.975/1024, less 273.15.
  const Case cases[] = {
      {0xB100FFF0u, -1.0},     // digital, -16/16
      {0xB10007D1u, 125.0},    // 2001 limited to 2000
      {0xB10007D0u, 125.0},
      {0xB1000190u, 25.0},
      {0xB100FC90u, -55.0},    // -880
      {0xB1008000u, -55.0},    // -32768 limited to -880
      {0xB1FF0010u, 1.0},      // bits 16-23 are not part of the value
      {0x00000300u, 768 * 503.975 / 1024 - 273.15},
      {0xB2000300u, 768 * 503.975 / 1024 - 273.15},  // other tag: analog
      {0x0000FC00u, -273.15},  // only the low 10 bits count
      {0x000003FFu, 1023 * 503.975 / 1024 - 273.15},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zynbMOD::TemperatureOf(static_cast<int>(c.word)), c.celsius) << std::hex << c.word;
  }
  // Checks the analog formula against a plain number, since the table repeats the formula itself:
  // 768 * 503.975 / 1024 is 377.98, less 273.15 is 104.83.
  EXPECT_NEAR(zynbMOD::TemperatureOf(0x300), 104.83, 0.005);
}

// ---- on a link ----

// A module whose verbose output the test can read.
class TracedModule : public zynbMOD {
 public:
  using zynbMOD::zynbMOD;
  // Text piles up here over several calls; a test clears it before it looks at the next one.
  std::string trace;

 protected:
  void VerboseCB(const std::string& text, int /*level*/) override { trace += text; }
};

// The order of the members matters. mod_ takes the address of ifc_, so ifc_ comes first, and
// destruction in reverse order ends the module before the interface and the interface before its
// listener.
class ModuleLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ifc_.listener = &rec_;
    // A fatal failure in SetUp() keeps the test body from running on a closed interface.
    ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
    // Drops what opening the interface left in the record, so that Packets() holds only the test's
    // own traffic.
    device_.ClearRecords();
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  RecordingListener rec_;
  zynbIFC ifc_;
  TracedModule mod_{&ifc_, zynb_route_t(3)};
};

TEST_F(ModuleLinkTest, RegistersGoAlongTheModulesRoute) {
  const int data[2] = {0x11, 0x22};
  EXPECT_EQ(mod_.WriteAddr(0x8000, data, 2), mod_.Success());
  // One reply serves two reads: the first takes 0x33, the 64-bit read the remaining two words.
  device_.QueueReply({0x33, 0x44, 0x55});
  int in[1] = {0};
  EXPECT_EQ(mod_.ReadAddr(0x6000, in, 1), mod_.Success());
  EXPECT_EQ(in[0], 0x33);
  unsigned long wide = 0;
  EXPECT_EQ(mod_.ReadAddr64(0x6002, &wide, 1), mod_.Success());
  // The first word is the low half: 0x44 and 0x55 make 0x5500000044. The write below splits it in
  // the same order.
  EXPECT_EQ(wide, 0x5500000044UL);
  EXPECT_EQ(mod_.WriteAddr64(0x6004, &wide, 1), mod_.Success());
  // A packet is the route, the address and a control word. That word is 0 for a write, with the
  // data behind it, and 0x80000000 plus the word count for a read, so one 64-bit value asks for
  // two words.
  EXPECT_EQ(device_.Packets(), (std::vector<ModuleWords>{{5, 5, 2, 0x8000, 0, 0x11, 0x22},
                                                   {5, 5, 2, 0x6000, 0x80000001},
                                                   {5, 5, 2, 0x6002, 0x80000002},
                                                   {5, 5, 2, 0x6004, 0, 0x44, 0x55}}));
}

TEST_F(ModuleLinkTest, FailuresCarryTheAddressAndTheInterfaceText) {
  int word = 1;
  device_.FailNextWrite(ENOSPC);
  EXPECT_EQ(mod_.WriteAddr(0x8001, &word, 1), mod_.Failure());
  // Only the start is compared; the rest of the text is left open.
  EXPECT_EQ(std::string(mod_.ErrMsg()).rfind("write failed (0x00008001) - write error - ", 0), 0u) << mod_.ErrMsg();
  EXPECT_EQ(mod_.ReadAddr(0x100C, &word, 1), mod_.Failure());  // nothing answers
  EXPECT_STREQ(mod_.ErrMsg(), "read failed (0x0000100c) - read error (0x00001500) - timeout");
  double celsius = 0;
  EXPECT_EQ(mod_.Temperature(&celsius), mod_.Failure());
  // Temperature() passes on the text of its register read unchanged, so it matches the direct read
  // of 0x100C above.
  EXPECT_STREQ(mod_.ErrMsg(), "read failed (0x0000100c) - read error (0x00001500) - timeout");

  ifc_.Close();
  unsigned long wide = 0;
  EXPECT_EQ(mod_.WriteAddr64(0x9000, &wide, 1), mod_.Failure());
  EXPECT_STREQ(mod_.ErrMsg(), "write failed (0x00009000) - device is not online");
  EXPECT_EQ(mod_.ReadAddr64(0x9000, &wide, 1), mod_.Failure());
  EXPECT_STREQ(mod_.ErrMsg(), "read failed (0x00009000) - device is not online");
}

TEST_F(ModuleLinkTest, TemperatureReadsRegister100C) {
  device_.QueueReply({0xB100FFF0u, 0xB10007D1u});
  double celsius = 0;
  EXPECT_EQ(mod_.Temperature(&celsius), mod_.Success());
  EXPECT_DOUBLE_EQ(celsius, -1.0);
  EXPECT_EQ(mod_.Temperature(&celsius), mod_.Success());
  EXPECT_DOUBLE_EQ(celsius, 125.0);
  // Each call sends its own one-word read; the earlier temperature is not reused.
  EXPECT_EQ(device_.Packets(),
            (std::vector<ModuleWords>{{5, 5, 2, 0x100C, 0x80000001}, {5, 5, 2, 0x100C, 0x80000001}}));
}

TEST_F(ModuleLinkTest, InitializeReadsTheIdentity) {
  device_.QueueReply({0x00012A37});
  EXPECT_EQ(mod_.Initialize(), mod_.Success());
  EXPECT_EQ(mod_.Identity(), 0x00012A37);
  // The fields are the low byte, the four bits above it and the rest from bit 12 up: 0x12A37 gives
  // 0x37, 0xA and 0x12.
  EXPECT_EQ(mod_.IdentityFields(), (std::array<int, 3>{0x37, 0xA, 0x12}));

  // A connected board that refuses the read without a link error counts as
  // a board without identity; a link error fails.
  device_.FailNextWrite(ENOSPC);
  EXPECT_EQ(mod_.Initialize(), mod_.Success());
  // The identity from the first call is cleared, not kept.
  EXPECT_EQ(mod_.Identity(), 0);
  EXPECT_EQ(mod_.IdentityFields(), (std::array<int, 3>{0, 0, 0}));

  // No reply is queued, so this read times out, which is a link error.
  EXPECT_EQ(mod_.Initialize(), mod_.Failure());
  EXPECT_STREQ(mod_.ErrMsg(), "read failed (0x00001002) - read error (0x00001500) - timeout");
  ifc_.Close();
  EXPECT_EQ(mod_.Initialize(), mod_.Failure());
  EXPECT_STREQ(mod_.ErrMsg(), "read failed (0x00001002) - device is not online");
}

TEST_F(ModuleLinkTest, WritesAreTracedFromLevelThree) {
  const int data[7] = {1, 2, 3, 4, 5, 6, 7};
  mod_.VerboseLevel(3);
  ASSERT_EQ(mod_.WriteAddr(0x2000, data, 7), mod_.Success());
  // The trace lists the route, the address and the data, five words to a line, without the
  // packet's control word. Here 3 + 1 + 7 words make lines of 5, 5 and 1.
  EXPECT_EQ(mod_.trace,
            "zynbMOD: writing..."
            "\nzynbMOD: 0x00000005 0x00000005 0x00000002 0x00002000 0x00000001"
            "\nzynbMOD: 0x00000002 0x00000003 0x00000004 0x00000005 0x00000006"
            "\nzynbMOD: 0x00000007\n");
  EXPECT_EQ(mod_.VerboseLevel(), 3);

  mod_.trace.clear();
  // A write to this low address leaves no trace even at level 3.
  ASSERT_EQ(mod_.WriteAddr(0x400, data, 1), mod_.Success());
  EXPECT_EQ(mod_.trace, "");
  mod_.VerboseLevel(2);
  ASSERT_EQ(mod_.WriteAddr(0x2000, data, 1), mod_.Success());
  EXPECT_EQ(mod_.trace, "");
}

// ---- procedure calls ----

// An interface that carries procedure calls: it records them and fails on
// request with a text of its own.
class RpcIfc : public zynbIFC {
 public:
  int RPC(int module, int channel, int code, void* /*payload*/, unsigned int size, unsigned int* status) override {
    // The call is recorded before the failure is decided, so refused calls are listed too. The
    // payload itself is not kept.
    calls.push_back({module, channel, code, size});
    if (fail) return SetErr("front end refused the call");
    if (status != nullptr) *status = 0;
    return static_cast<int>(size);
  }
  struct Call {
    int module, channel, code;
    unsigned int size;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  bool fail = false;
};

TEST(ModuleRpc, CallsGoToTheModulesBoard) {
  RpcIfc ifc;
  zynbMOD mod(&ifc, zynb_route_t(2));
  int payload = 0;
  // Starts at a value that the call does not return, so the check shows that the status was really
  // written.
  unsigned int status = 9;
  EXPECT_EQ(mod.RPC(0, 0x20200001, &payload, 4, &status), 4);
  EXPECT_EQ(status, 0u);
  // A two-hop route leads to board 1, which becomes the module number of the call.
  EXPECT_EQ(ifc.calls, (std::vector<RpcIfc::Call>{{1, 0, 0x20200001, 4}}));

  // Without a transport the base interface answers with status 255.
  zynbIFC plain;
  zynbMOD onPlain(&plain, zynb_route_t(1));
  EXPECT_EQ(onPlain.RPC(1, 5, &payload, 8, &status), 8);
  EXPECT_EQ(status, 255u);
}

TEST(ModuleRpc, FailureTextNamesModuleChannelAndRequest) {
  struct Case {
    int channel;
    int code;
    const char* text;
  };
  // Channel 1 is printed as RTM and 0 as AMC. Another channel has an empty name, which leaves two
  // spaces in the text. The code is printed as eight hex digits of its bit pattern, so -1 reads
  // 0xffffffff.
  const Case cases[] = {
      {1, 0x90001, "front end refused the call (module-1 RTM req=0x00090001)"},
      {0, 0x20200001, "front end refused the call (module-1 AMC req=0x20200001)"},
      {7, -1, "front end refused the call (module-1  req=0xffffffff)"},
  };
  RpcIfc ifc;
  ifc.fail = true;
  zynbMOD mod(&ifc, Hops({5, 2}));
  for (const Case& c : cases) {
    EXPECT_EQ(mod.RPC(c.channel, c.code, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(mod.ErrMsg(), c.text);
  }
}

TEST(ModuleRpc, RpcCopyUsesTheInterfacesByteOrder) {
  zynbIFC ifc;
  zynbMOD mod(&ifc, zynb_route_t(1));
  const uint32_t src[2] = {0x11223344, 0xAABBCCDD};
  uint32_t dst[2] = {0, 0};
  EXPECT_EQ(mod.RpcCopy(dst, src, 4, 2), mod.Success());
  EXPECT_EQ(dst[0], 0x11223344u);
  // With this order the bytes are reversed within each element, and the elements keep their
  // places.
  ifc.payloadOrder = 1;
  EXPECT_EQ(mod.RpcCopy(dst, src, 4, 2), mod.Success());
  EXPECT_EQ(dst[0], 0x44332211u);
  EXPECT_EQ(dst[1], 0xDDCCBBAAu);
  uint16_t halves[2] = {0x0102, 0x0304};
  // Source and destination are the same buffer, so the conversion must also work in place. The
  // element size sets the span that is reversed: 0x0102 becomes 0x0201, and the two halves are not
  // exchanged.
  EXPECT_EQ(mod.RpcCopy(halves, halves, 2, 2), mod.Success());
  EXPECT_EQ(halves[0], 0x0201);
  EXPECT_EQ(halves[1], 0x0403);
}

}  // namespace
